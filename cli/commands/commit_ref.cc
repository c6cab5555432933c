/*
 * Resolves a command-line commit reference to a full commit name. resolve_commit_ref picks a
 * helper by the text's shape: HEAD forms read the branch head through head_of, and HEAD~N then
 * walks parents with walk_back. A 64-byte text is only checked for form. Other texts of at least
 * kShortNameLength bytes go to match_prefix, which scans the objects directory for names starting
 * with them.
 */
#include "cli/commands/commit_ref.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "cli/commands/unsigned_arg.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using snapshot::take_chars;

// Turns an unborn head (an empty optional) into an error, so callers always get a name; read
// errors pass through unchanged.
Result<std::string> head_of(const std::string& dir) {
  QV_ASSIGN(std::optional<std::string> head, snapshot::read_head(dir));
  if (!head) return Error("no commits yet (HEAD is unborn)");
  return std::move(*head);
}

Result<std::string> walk_back(const std::string& dir, std::string_view steps_text) {
  // N is parsed before the head is read, so with an unborn head "HEAD~x" still reports the parse
  // error.
  auto steps = parse_unsigned_arg(steps_text, UINT32_MAX);
  if (!steps.ok()) return Error::wrap("expected HEAD or HEAD~N", steps.error());
  QV_ASSIGN(std::string name, head_of(dir));
  snapshot::HistoryWalk walk(name, snapshot::local_commit_reader(dir));
  for (std::uint64_t i = 0; i < *steps; ++i) {
    QV_TRY(walk.next());
    // With three commits, HEAD~2 lands on the first one and HEAD~3 fails here on its third step.
    if (!walk.upcoming()) return Error("HEAD~N walks past the first commit");
  }
  return walk.upcoming().value_or(name);
}

Result<std::string> match_prefix(const std::string& dir, std::string_view prefix) {
  std::size_t matches = 0;
  std::string found;
  std::error_code ec;
  // The error_code overloads keep the scan from throwing; any error ends it, and an unopenable
  // directory yields no matches.
  for (fs::directory_iterator it(snapshot::objects_dir(dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only commit names are commits: nothing else is ever joined into a path.
    if (snapshot::is_commit_name(name) && name.starts_with(prefix)) {
      ++matches;
      found = name;
    }
  }
  if (matches == 0) return Error(fmt::format("commit '{}' not found locally (pull first?)", take_chars(prefix, 8)));
  if (matches > 1) return Error(fmt::format("ambiguous commit prefix '{}': matches {}", take_chars(prefix, 8), matches));
  return found;
}

}  // namespace

Result<std::string> resolve_commit_ref(const std::string& dir, std::string_view reference) {
  if (reference == "HEAD") return head_of(dir);
  if (reference.starts_with("HEAD~")) return walk_back(dir, reference.substr(5));
  // Tested only after the exact and "HEAD~" forms, so a text like "HEADS" is rejected instead of
  // being looked up as a prefix.
  if (reference.starts_with("HEAD")) return Error("expected HEAD or HEAD~N");
  // A full-length text is checked only for form here, not looked up, so 64 nines resolve even with
  // no such commit.
  if (reference.size() == snapshot::kCommitNameLength) {
    QV_TRY(snapshot::check_commit_name(reference));
    return std::string(reference);
  }
  if (reference.size() >= snapshot::kShortNameLength) return match_prefix(dir, reference);
  return Error(fmt::format("commit reference too short: '{}' (use >=8 hex chars, HEAD, or HEAD~N)", reference));
}

}  // namespace quorvane::cli
