// Turning a commit reference of the command line into a commit name:
// "HEAD", "HEAD~N", a full name, or a prefix of at least 8 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::cli {

// Resolves `reference` in the snapshot directory `dir`, by the first rule
// that applies:
//   "HEAD"          the branch head; "no commits yet (HEAD is unborn)"
//                   without one
//   "HEAD~N"        N (unsigned 32-bit, one leading "+" allowed) parents
//                   down from the head; a bad N gives "expected HEAD or
//                   HEAD~N" with the parse error as cause; "HEAD~N walks
//                   past the first commit" when the chain is shorter; the
//                   walk verifies each commit it reads and stops with
//                   "history cycle at {:.8}" on a repeated name
//   "HEAD..."       any other text beginning with HEAD: "expected HEAD or
//                   HEAD~N"
//   64 bytes        the name itself, which must be 64 lowercase hex digits
//                   ("invalid commit hash: {}")
//   8 bytes or more a prefix of exactly one commit name in objects/ (byte
//                   for byte, so upper case matches nothing): "commit '{}'
//                   not found locally (pull first?)" or "ambiguous commit
//                   prefix '{}': matches {}" with the first 8 characters
//   shorter         "commit reference too short: '{}' (use >=8 hex chars,
//                   HEAD, or HEAD~N)"
// The branch head is read only for the HEAD forms; a corrupt head is then
// an error ("corrupt ref refs/heads/main"). Reads only; not thread-safe.
Result<std::string> resolve_commit_ref(const std::string& dir, std::string_view reference);

}  // namespace quorvane::cli
