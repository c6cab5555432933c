// Commit objects: one UTF-8 text per commit, stored as objects/<name> in a
// snapshot directory and sent as is to and from sync servers.
//
// Layout: the meta line (a compact JSON `CommitMeta`), "\n", the payload
// lines joined by "\n", and a final "\n"; an empty payload therefore ends
// the object with two line ends. The payload is the whole store as
// snapshot records (records.h) without the header record. The object's name
// is commit_hash of the payload (commit_hash.h); the meta line is not
// covered, so a commit whose payload recurs replaces the older object.
//
// Reading verifies: the meta line must be a well-formed `CommitMeta`, and
// the payload must hash to both the meta's hash and the expected name. The
// format version is not checked here (importers check it).
//
// Plain values and pure functions, apart from the file reads and writes of
// the *_local_* functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace quorvane::snapshot {

// Record counts of a payload: edge, meta-edge and chunk records.
struct Counts {
  std::uint64_t edges = 0;
  std::uint64_t meta_edges = 0;
  std::uint64_t chunks = 0;
  bool operator==(const Counts&) const = default;
};

// The meta line. Fields in this order, which is also the key order of the
// line: format_version, hash, parent (null for the first commit), message,
// agent_id, created_at (Unix seconds), counts {edges, meta_edges, chunks}.
struct CommitMeta {
  std::uint64_t format_version = 1;
  std::string hash;
  std::optional<std::string> parent;
  std::string message;
  std::string agent_id;
  std::uint64_t created_at = 0;
  Counts counts;
  bool operator==(const CommitMeta&) const = default;
};

// The meta line of `meta`, compact, without a line end.
std::string render_meta_line(const CommitMeta& meta);

// Parses a meta line. Unknown keys are ignored; a missing or null parent
// means none. Error: "commit object meta line is not valid JSON (corrupt
// object)" with the reason as cause (not JSON, text after the object, a
// repeated key, a missing key other than parent, a value of the wrong type
// such as a negative or fractional number for a count).
Result<CommitMeta> parse_meta_line(std::string_view line);

// The object text of a commit, as pieces to be written one after another
// (views into `meta_line` and `payload`).
std::vector<std::string_view> commit_object_pieces(const std::string& meta_line,
                                                   std::span<const std::string> payload);
std::vector<std::string_view> commit_object_pieces(std::string&& meta_line, std::span<const std::string> payload) = delete;

// A verified commit object, kept as its text.
struct VerifiedCommit {
  CommitMeta meta;
  std::string text;
  std::size_t payload_offset = 0;  // first byte of the payload lines in `text`
  std::size_t payload_lines = 0;   // 0 for an empty payload

  // The payload lines as they stand in the object, each ending in "\n"
  // (or "\r\n"); what an import reads. Empty for an empty payload.
  std::string_view payload_text() const;
  // The payload lines without their line ends.
  std::vector<std::string> payload() const;
};

// A verified commit: its meta line and its payload lines.
struct Commit {
  CommitMeta meta;
  std::vector<std::string> payload;
};

// Verifies an object against the name it was asked for. The text is split
// into lines at "\n" (a "\r" before it dropped; a final line end starts no
// new line); the first line is the meta line, the rest the payload.
// Errors, in the order checked:
//   "invalid commit hash: {expected}"  expected is not 64 hex digits (either
//                                      letter case; an upper-case one then
//                                      fails the integrity check)
//   "empty commit object"              the text is empty
//   the parse_meta_line error
//   "commit {:.8} failed integrity check (hash mismatch: object corrupted)"
//                                      with the expected name's first 8
//                                      characters, when the payload hash
//                                      differs from the meta's hash or from
//                                      the expected name
//   "invalid commit hash: {parent}"    the meta names a parent that is not a
//                                      commit name
Result<VerifiedCommit> verify_commit_object(std::string text, std::string_view expected);

// verify_commit_object with the payload split into lines.
Result<Commit> read_commit_object(std::string_view text, std::string_view expected);

// Reads dir/objects/<name> whole as UTF-8 text without verifying it. The
// name is checked before the path is formed ("invalid commit hash: {}").
// Errors: the OS error, or "not valid UTF-8", without a context line.
Result<std::string> read_object_file(const std::string& dir, std::string_view name);

// Reads dir/objects/<name> whole and verifies it. The name is checked
// before the path is formed ("invalid commit hash: {}"). A file that is
// missing, unreadable or not UTF-8 gives "commit {:.8} not found locally
// (pull first?)" with the OS error (or "not valid UTF-8") as cause; then
// the errors of verify_commit_object.
Result<VerifiedCommit> load_local_commit(const std::string& dir, std::string_view name);
Result<Commit> read_local_commit(const std::string& dir, std::string_view name);

// Writes the object of `meta` and `payload` to dir/objects/<meta.hash>
// with write_atomic (mode 0600), without joining it into one text first.
Status write_commit_object(const std::string& dir, const CommitMeta& meta, std::span<const std::string> payload);

}  // namespace quorvane::snapshot
