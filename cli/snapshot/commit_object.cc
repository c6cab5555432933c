/*
 * Writes and reads commit objects, which consist of one JSON meta line followed by the payload
 * lines. Writing renders the meta line, lays out the object as pieces and hands them to
 * write_atomic. Reading loads the file and requires UTF-8. verify_commit_object then parses the
 * meta line, hashes the payload in place, and requires that hash to equal both the meta hash and
 * the expected name. VerifiedCommit keeps the whole text with the payload's offset, so lines are
 * split out only when payload() is called.
 */
#include "cli/snapshot/commit_object.h"

#include <fmt/format.h>

#include "cli/snapshot/commit_hash.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/json_writer.h"
#include "cli/snapshot/snapshot_dir.h"
#include "core/util/file_read.h"
#include "core/util/file_write.h"
#include "core/util/json_parse.h"
#include "core/util/utf8.h"

namespace quorvane::snapshot {
namespace {

using nlohmann::json;

constexpr std::string_view kCorruptMeta = "commit object meta line is not valid JSON (corrupt object)";

// ---- meta-line fields; each returns the reason a field is unusable ----

Result<const json*> member(const json& object, std::string_view key) {
  // Returns a pointer into `object`, valid only while that JSON value lives.
  const auto it = object.find(key);
  if (it == object.end()) return Error(fmt::format("missing field `{}`", key));
  return &*it;
}

Error wrong_type(const json& v, std::string_view key, std::string_view wanted) {
  return Error(fmt::format("invalid type: {}, expected {} for `{}`", json_kind_name(v), wanted, key));
}

Result<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
  QV_ASSIGN(const json* v, member(object, key));
  // A negative or fractional number fails here, as do numbers written as strings.
  if (!v->is_number_unsigned()) return wrong_type(*v, key, "an unsigned integer");
  return v->get<std::uint64_t>();
}

Result<std::string> string_member(const json& object, std::string_view key) {
  QV_ASSIGN(const json* v, member(object, key));
  if (!v->is_string()) return wrong_type(*v, key, "a string");
  return v->get<std::string>();
}

Result<CommitMeta> meta_from_json(const json& doc) {
  if (!doc.is_object()) return Error(fmt::format("invalid type: {}, expected a commit meta object", json_kind_name(doc)));
  CommitMeta meta;
  QV_ASSIGN(meta.format_version, unsigned_member(doc, "format_version"));
  QV_ASSIGN(meta.hash, string_member(doc, "hash"));
  // An absent parent and a null parent both mean a root commit.
  if (const auto it = doc.find("parent"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return wrong_type(*it, "parent", "a string or null");
    meta.parent = it->get<std::string>();
  }
  // Fields are checked in a fixed order, so the first missing or mistyped one is reported. Keys
  // the code does not look up are ignored.
  QV_ASSIGN(meta.message, string_member(doc, "message"));
  QV_ASSIGN(meta.agent_id, string_member(doc, "agent_id"));
  QV_ASSIGN(meta.created_at, unsigned_member(doc, "created_at"));
  QV_ASSIGN(const json* counts, member(doc, "counts"));
  if (!counts->is_object()) return wrong_type(*counts, "counts", "an object");
  QV_ASSIGN(meta.counts.edges, unsigned_member(*counts, "edges"));
  QV_ASSIGN(meta.counts.meta_edges, unsigned_member(*counts, "meta_edges"));
  QV_ASSIGN(meta.counts.chunks, unsigned_member(*counts, "chunks"));
  return meta;
}

// The text up to the first line end ("\r\n" or "\n"), and where the next line starts.
std::pair<std::string_view, std::size_t> first_line(std::string_view text) {
  // For example, "m\r\nx" gives {"m", 3}. Text without "\n" is one line, and the next line starts
  // at its end.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return {text, text.size()};
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {line, end + 1};
}

// Calls fn(line) for each line of `rest` (line ends removed as above).
template <class Fn>
void for_each_line(std::string_view rest, Fn&& fn) {
  // A final line end yields no extra empty line: "a\n" calls fn once, while "a\n\nb" calls it for
  // "a", "", and "b".
  while (!rest.empty()) {
    const auto [line, next] = first_line(rest);
    fn(line);
    rest.remove_prefix(next);
  }
}

// An empty payload is written as one empty line: "meta\n" + "" + "\n".
bool is_empty_payload(std::string_view rest) { return rest.empty() || rest == "\n" || rest == "\r\n"; }

// The commit hash of the payload lines in `rest`, without splitting them out.
std::string payload_hash(std::string_view rest) {
  Sha256 h;
  // Without "\r" the payload is already its lines joined by "\n", so it is hashed in one piece.
  // Any "\r" sends it through line splitting, which drops a "\r" before each "\n".
  if (rest.find('\r') == std::string_view::npos) {
    // Lines joined by "\n" are the text itself without its final line end.
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    h.update(rest);
    return h.hex_digest();
  }
  bool first = true;
  for_each_line(rest, [&](std::string_view line) {
    if (!first) h.update("\n");
    first = false;
    h.update(line);
  });
  return h.hex_digest();
}

std::size_t count_lines(std::string_view rest) {
  if (is_empty_payload(rest)) return 0;
  std::size_t n = 0;
  for (char c : rest) n += c == '\n';
  // "a\nb" and "a\nb\n" both count 2.
  if (!rest.ends_with('\n')) ++n;
  return n;
}

}  // namespace

std::string render_meta_line(const CommitMeta& meta) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // The field order here fixes the meta line's bytes; parsing does not depend on it.
  w.key("format_version").unsigned_integer(meta.format_version);
  w.key("hash").string(meta.hash);
  w.key("parent");
  if (meta.parent) {
    w.string(*meta.parent);
  } else {
    w.null();
  }
  w.key("message").string(meta.message);
  w.key("agent_id").string(meta.agent_id);
  w.key("created_at").unsigned_integer(meta.created_at);
  w.key("counts").begin_object();
  w.key("edges").unsigned_integer(meta.counts.edges);
  w.key("meta_edges").unsigned_integer(meta.counts.meta_edges);
  w.key("chunks").unsigned_integer(meta.counts.chunks);
  w.end_object();
  w.end_object();
  return out;
}

Result<CommitMeta> parse_meta_line(std::string_view line) {
  auto doc = parse_json_exact(line);
  // Both a JSON syntax error and a bad field are wrapped under the same corrupt-object message.
  if (!doc.ok()) return Error::wrap(std::string(kCorruptMeta), doc.error());
  auto meta = meta_from_json(*doc);
  if (!meta.ok()) return Error::wrap(std::string(kCorruptMeta), meta.error());
  return meta;
}

std::vector<std::string_view> commit_object_pieces(const std::string& meta_line, std::span<const std::string> payload) {
  std::vector<std::string_view> pieces;
  // The layout is the meta line, "\n", n lines with n−1 separators, and a final "\n": 2n+2 pieces,
  // or 3 for an empty payload. Reserving 2n+3 covers both.
  pieces.reserve(2 * payload.size() + 3);
  // The pieces are views of meta_line and payload, so both must outlive the write.
  pieces.push_back(meta_line);
  pieces.push_back("\n");
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (i > 0) pieces.push_back("\n");
    pieces.push_back(payload[i]);
  }
  // With no lines this yields "meta\n\n", the empty-payload form that reading expects.
  pieces.push_back("\n");
  return pieces;
}

std::string_view VerifiedCommit::payload_text() const {
  // An empty payload is stored as one blank line, which must not be read back as a line.
  if (payload_lines == 0) return {};
  // A view into `text`, valid only while this object lives unchanged.
  return std::string_view(text).substr(payload_offset);
}

std::vector<std::string> VerifiedCommit::payload() const {
  std::vector<std::string> lines;
  lines.reserve(payload_lines);
  for_each_line(payload_text(), [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

Result<VerifiedCommit> verify_commit_object(std::string text, std::string_view expected) {
  // An upper-case expected name passes this shape check but can never equal the lowercase computed
  // hash, so it fails the integrity check below.
  if (!is_hex_name(expected)) return Error("invalid commit hash: " + shown_name_text(expected));
  if (text.empty()) return Error("empty commit object");
  const auto [meta_line, payload_offset] = first_line(text);
  QV_ASSIGN(CommitMeta meta, parse_meta_line(meta_line));
  const std::string_view rest = std::string_view(text).substr(payload_offset);
  const std::string actual = payload_hash(rest);
  // The meta hash and the expected name must both match the content, so a renamed object or one
  // with an edited meta line is refused.
  if (actual != meta.hash || actual != expected) {
    return Error(fmt::format("commit {} failed integrity check (hash mismatch: object corrupted)",
                             short_name(expected)));
  }
  // The parent must be a lowercase commit name before anything joins it into a path.
  if (meta.parent) QV_TRY(check_commit_name(*meta.parent));
  VerifiedCommit out;
  out.payload_lines = count_lines(rest);
  // Kept as an offset rather than a view, because moving `text` below can relocate the bytes of a
  // short string.
  out.payload_offset = payload_offset;
  out.meta = std::move(meta);
  out.text = std::move(text);
  return out;
}

Result<Commit> read_commit_object(std::string_view text, std::string_view expected) {
  // Copies the text, because the verified commit owns its bytes.
  QV_ASSIGN(VerifiedCommit v, verify_commit_object(std::string(text), expected));
  return Commit{std::move(v.meta), v.payload()};
}

Result<std::string> read_object_file(const std::string& dir, std::string_view name) {
  QV_ASSIGN(const std::string path, object_path(dir, name));
  QV_ASSIGN(std::string text, read_whole_file(path));
  // Refused here before any parsing, so later steps see only valid UTF-8.
  if (!is_valid_utf8(text)) return Error("not valid UTF-8");
  return text;
}

Result<VerifiedCommit> load_local_commit(const std::string& dir, std::string_view name) {
  // The name is checked before it is joined into a path under objects/.
  QV_TRY(check_commit_name(name));
  auto text = read_object_file(dir, name);
  if (!text.ok()) {
    return Error::wrap(fmt::format("commit {} not found locally (pull first?)", short_name(name)), text.error());
  }
  return verify_commit_object(std::move(*text), name);
}

Result<Commit> read_local_commit(const std::string& dir, std::string_view name) {
  QV_ASSIGN(VerifiedCommit v, load_local_commit(dir, name));
  return Commit{std::move(v.meta), v.payload()};
}

Status write_commit_object(const std::string& dir, const CommitMeta& meta, std::span<const std::string> payload) {
  // meta.hash is used as given, so it must already match the payload, or a later verify of this
  // object fails.
  QV_ASSIGN(const std::string path, object_path(dir, meta.hash));
  const std::string meta_line = render_meta_line(meta);
  const auto pieces = commit_object_pieces(meta_line, payload);
  return write_atomic(path, pieces);
}

}  // namespace quorvane::snapshot
