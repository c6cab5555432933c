/*
 * Tests the commit-object format and the commit-name checks it relies on. Names are checked for
 * shape and shown short and escaped when refused, and meta lines round-trip through
 * render_meta_line and parse_meta_line. Objects are built with commit_object_pieces and verified
 * against an expected name, and objects written to a snapshot directory are read back. The helpers
 * meta_for and object_text build a valid meta and the exact text a writer produces, so each test
 * can compare against it or damage it in one place. The local-file test initialises the snapshot
 * directory before writing into it.
 */
#include "cli/snapshot/commit_object.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include <string>
#include <vector>

#include "cli/snapshot/commit_hash.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_test_util.h"
#include "tests/support/temp_dir.h"

namespace quorvane::snapshot {
namespace {

using quorvane::test::read_file;
using quorvane::test::write_file;

// The name commit_hash gives an empty payload, as the empty-payload test asserts. It also serves
// as a well-formed name with no object on disk, and its first 8 characters, "e3b0c442", appear in
// expected messages.
constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The hash is derived from the payload so the object verifies. The message holds a quote, a tab
// and a non-ASCII character, so rendering must escape some and keep others. The counts are fixed
// rather than derived from the payload; the tests show that verification never compares them with
// the payload.
CommitMeta meta_for(const std::vector<std::string>& payload, std::optional<std::string> parent = std::nullopt) {
  CommitMeta m;
  m.hash = commit_hash(payload);
  m.parent = std::move(parent);
  m.message = "first \"state\"\tΔ";
  m.agent_id = "agent-7";
  m.created_at = 1'767'604'050;
  m.counts = {.edges = 1, .meta_edges = 0, .chunks = 2};
  return m;
}

// Goes through unsigned char because std::toupper on a negative char value is undefined. It turns
// a valid lower-case name into one that is still hex but is no longer a commit name.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Only 64 lower-case hex digits are a commit name; is_hex_name accepts either case. The rows cover
// 63 and 65 digits, a path-like text of 64 characters, a non-hex 'g' and the empty text.
// check_commit_name must agree with is_commit_name on each row.
TEST(CommitNameTest, ShapesOfNames) {
  const std::string name(kEmptyHash);
  struct Case {
    std::string text;
    bool lower, any_case;
  };
  const std::vector<Case> cases = {
      {name, true, true},
      {upper(name), false, true},
      {name.substr(1), false, false},
      {name + "0", false, false},
      {"../../../../etc/passwd" + std::string(42, 'a'), false, false},
      {std::string(63, 'a') + "g", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_commit_name(c.text), c.lower) << c.text;
    EXPECT_EQ(is_hex_name(c.text), c.any_case) << c.text;
    EXPECT_EQ(check_commit_name(c.text).ok(), c.lower) << c.text;
  }
  EXPECT_EQ(check_commit_name("x").error().what(), "invalid commit hash: x");
  // short_name cuts at 8 characters, not bytes: "héllo wö" is 8 characters but 10 bytes, because é
  // and ö take two bytes each.
  EXPECT_EQ(short_name("héllo wörld"), "héllo wö");
  EXPECT_EQ(short_name("abc"), "abc");
}

// A refused text is shown short and escaped: whatever a remote or a file
// placed there, the message stays one line of at most 64 shown characters.
TEST(CommitNameTest, RefusedTextsAreShownShortAndEscaped) {
  // 70 two-byte characters is over the 64-character limit; shown_e is what survives the cut, which
  // again counts characters, plus an ellipsis.
  std::string many_e;
  for (int i = 0; i < 70; ++i) many_e += "é";
  std::string shown_e;
  for (int i = 0; i < 64; ++i) shown_e += "é";
  const struct {
    std::string text, shown;
  } cases[] = {
      {"../../etc/passwd", "../../etc/passwd"},
      {std::string(64, 'F'), std::string(64, 'F')},
      {std::string(65, 'F'), std::string(64, 'F') + "…"},
      {std::string(50 * 1024 * 1024, 'a'), std::string(64, 'a') + "…"},
      {"root:x:0:0\nbin:x:1", "root:x:0:0\\nbin:x:1"},
      {"\x1b[2J\t\r\x7f", "\\x1b[2J\\t\\r\\x7f"},
      {"a\\b", "a\\\\b"},
      {"\xc2\x9b" "31m", "\\u009b31m"},
      {"bad \xff byte", "bad \uFFFD byte"},
      {many_e, shown_e + "…"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name_text(c.text), c.shown) << c.shown;
    if (!c.text.empty()) {
      EXPECT_EQ(check_commit_name(c.text).error().what(), "invalid commit hash: " + c.shown);
    }
  }
}

// Joins the pieces into the exact text write_commit_object writes piece by piece. meta_line is a
// named local because the pieces are views into it, and the overload taking a temporary is
// deleted.
std::string object_text(const CommitMeta& meta, const std::vector<std::string>& payload) {
  const std::string meta_line = render_meta_line(meta);
  std::string text;
  for (auto piece : commit_object_pieces(meta_line, payload)) text += piece;
  return text;
}

// The line must match byte for byte: keys in declared order, the null parent written out, quote
// and tab escaped, Δ left as is. Parsing it back must then give an equal meta.
TEST(CommitObjectTest, MetaLineKeepsDeclaredKeyOrderAndWritesNullParent) {
  const CommitMeta m = meta_for({});
  EXPECT_EQ(render_meta_line(m),
            "{\"format_version\":1,\"hash\":\"" + std::string(kEmptyHash) +
                "\",\"parent\":null,\"message\":\"first \\\"state\\\"\\tΔ\",\"agent_id\":\"agent-7\","
                "\"created_at\":1767604050,\"counts\":{\"edges\":1,\"meta_edges\":0,\"chunks\":2}}");
  auto parsed = parse_meta_line(render_meta_line(m));
  ASSERT_TRUE(parsed.ok()) << parsed.error().chain();
  EXPECT_EQ(*parsed, m);
}

// The object text is the meta line plus "\n\n" and verifies with 0 payload lines. Dropping the
// blank line still verifies, because a final line end starts no new line.
TEST(CommitObjectTest, EmptyPayloadEndsWithTwoLineEndsAndHashesTheEmptyString) {
  const CommitMeta m = meta_for({});
  EXPECT_EQ(m.hash, kEmptyHash);
  const std::string text = object_text(m, {});
  EXPECT_EQ(text, render_meta_line(m) + "\n\n");
  auto v = verify_commit_object(text, kEmptyHash);
  ASSERT_TRUE(v.ok()) << v.error().chain();
  EXPECT_EQ(v->payload_lines, 0u);
  EXPECT_EQ(v->payload_text(), "");
  // Without the blank line the payload is empty just the same.
  EXPECT_TRUE(verify_commit_object(render_meta_line(m) + "\n", kEmptyHash).ok());
}

// The payload has an empty middle line and a JSON string holding an escaped newline. Line ends mix
// "\r\n" and "\n", and each "\r" is dropped. The extra key is inserted just before the closing
// brace (size() - 1) and is ignored, so the parsed meta equals m. The parent is kEmptyHash so that
// it passes the parent-name check.
TEST(CommitObjectTest, ReadsPayloadLinesWithCrLfEndsAndIgnoresUnknownKeys) {
  const std::vector<std::string> payload = {"{\"a\":1}", "", "{\"b\":\"x\\ny\"}"};
  CommitMeta m = meta_for(payload, std::string(kEmptyHash));
  std::string meta_line = render_meta_line(m);
  meta_line.insert(meta_line.size() - 1, ",\"extra\":[1,{}]");
  const std::string text = meta_line + "\r\n" + payload[0] + "\r\n" + payload[1] + "\n" + payload[2] + "\r\n";
  auto c = read_commit_object(text, m.hash);
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_EQ(c->meta, m);
  EXPECT_EQ(c->payload, payload);
}

// A line with no parent key parses as a first commit; an empty agent_id and a created_at of 0 are
// accepted.
TEST(CommitObjectTest, MetaLineWithoutParentIsAFirstCommit) {
  const std::string line = "{\"format_version\":1,\"hash\":\"" + std::string(kEmptyHash) +
                           "\",\"message\":\"m\",\"agent_id\":\"\",\"created_at\":0,\"counts\":{\"edges\":0,"
                           "\"meta_edges\":0,\"chunks\":0}}";
  auto c = read_commit_object(line + "\n\n", kEmptyHash);
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_FALSE(c->meta.parent);
}

// Each case damages one thing and expects the first error in the checking order. with_meta puts a
// given meta line before the intact payload. replaced swaps the first occurrence of `from` in the
// rendered line, and `from` must occur there.
TEST(CommitObjectTest, RefusesBrokenObjects) {
  const std::vector<std::string> payload = {"{\"type\":\"chunk\"}", "{\"type\":\"edge\"}"};
  const CommitMeta m = meta_for(payload);
  const std::string good = object_text(m, payload);
  const std::string meta = render_meta_line(m);
  auto with_meta = [&](std::string line) { return line + "\n" + payload[0] + "\n" + payload[1] + "\n"; };
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string line = meta;
    line.replace(line.find(from), from.size(), to);
    return with_meta(line);
  };
  const std::string corrupt = "commit object meta line is not valid JSON (corrupt object)";
  const std::string mismatch =
      "commit " + m.hash.substr(0, 8) + " failed integrity check (hash mismatch: object corrupted)";
  std::string altered = good;
  // The text ends in `"}` and "\n", so size() - 3 is the closing quote of the last payload line.
  // The payload is hashed and never parsed, so this gives a hash mismatch rather than a JSON
  // error.
  altered[altered.size() - 3] = 'f';  // one byte of the last payload line

  struct Case {
    std::string name, text, expected, error;
  };
  // "short name" fails before the good text is even looked at. "other name" and "upper-case name"
  // pass the shape check but fail the integrity check. Their messages show the expected name's
  // prefix, including its upper case. In "meta hash differs" the payload still matches the
  // expected name, but the meta claims another hash. The parent is checked last.
  const std::vector<Case> cases = {
      {"short name", good, "abc", "invalid commit hash: abc"},
      {"empty text", "", m.hash, "empty commit object"},
      {"not json", with_meta("{format_version:1}"), m.hash, corrupt},
      {"text after the object", with_meta(meta + " x"), m.hash, corrupt},
      {"hash missing", replaced("\"hash\":\"" + m.hash + "\",", ""), m.hash, corrupt},
      {"repeated key", replaced("\"message\"", "\"agent_id\":\"a\",\"message\""), m.hash, corrupt},
      {"negative count", replaced("\"edges\":1", "\"edges\":-1"), m.hash, corrupt},
      {"fractional version", replaced("\"format_version\":1", "\"format_version\":1.0"), m.hash, corrupt},
      {"counts without chunks", replaced(",\"chunks\":2", ""), m.hash, corrupt},
      {"number as parent", replaced("\"parent\":null", "\"parent\":7"), m.hash, corrupt},
      {"one payload byte", altered, m.hash, mismatch},
      {"other name", good, std::string(kEmptyHash), "commit e3b0c442 failed integrity check (hash mismatch: object corrupted)"},
      {"upper-case name", good, upper(m.hash),
       "commit " + upper(m.hash.substr(0, 8)) + " failed integrity check (hash mismatch: object corrupted)"},
      {"meta hash differs", replaced(m.hash, std::string(kEmptyHash)), m.hash, mismatch},
      {"parent not a name", replaced("\"parent\":null", "\"parent\":\"../../etc\""), m.hash,
       "invalid commit hash: ../../etc"},
  };
  for (const auto& c : cases) {
    auto r = verify_commit_object(c.text, c.expected);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().what(), c.error) << c.name;
    // Parse failures carry exactly one cause, the reason from parse_meta_line.
    if (c.error == corrupt) {
      EXPECT_EQ(r.error().causes().size(), 1u) << c.name;
    }
  }
}

// The file must equal object_text, so pieces are written in order with nothing between them. The
// mode must be exactly owner read and write.
TEST(CommitObjectTest, LocalObjectsAreWrittenPrivateAndReadBackVerified) {
  quorvane::test::TempDir tmp;
  const std::string dir = tmp.file("db.qv");
  ASSERT_TRUE(snapshot_state_init(dir).ok());
  const std::vector<std::string> payload = {"{\"type\":\"chunk\"}"};
  const CommitMeta m = meta_for(payload);
  ASSERT_TRUE(write_commit_object(dir, m, payload).ok());
  EXPECT_EQ(read_file(*object_path(dir, m.hash)), object_text(m, payload));
  EXPECT_EQ(std::filesystem::status(*object_path(dir, m.hash)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto c = read_local_commit(dir, m.hash);
  ASSERT_TRUE(c.ok()) << c.error().chain();
  EXPECT_EQ(c->payload, payload);

  // An absent object reports the OS error as cause under the "not found locally" message.
  auto missing = read_local_commit(dir, kEmptyHash);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "commit e3b0c442 not found locally (pull first?): No such file or directory");

  // A name is checked before it becomes part of a path.
  write_file(tmp.file("outside"), object_text(m, payload));
  // 13 + 51 = 64 characters, so only its characters, not its length, get it refused, and no file
  // is opened.
  const std::string sneaky = "../../outside" + std::string(51, 'a');
  auto escaped = read_local_commit(dir, sneaky);
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().chain(), "invalid commit hash: " + sneaky);

  // The bytes 0xff 0xfe are not UTF-8. This is reported as not found locally with that cause,
  // before any verification.
  write_file(*object_path(dir, kEmptyHash), "\xff\xfe");
  auto not_utf8 = read_local_commit(dir, kEmptyHash);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error().chain(), "commit e3b0c442 not found locally (pull first?): not valid UTF-8");
}

}  // namespace
}  // namespace quorvane::snapshot
