// The `session-commit` command: closes an agent's working session with a
// commit whose message describes the session, and optionally pushes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

inline constexpr std::string_view kSessionCommitUsage =
    "Usage: quorvane session-commit [<session-file|dir>] [--agent grok|claude|codex|kimi] [-m <msg>] [--l0-llm] "
    "[--push <remote>] [--db P]";

struct SessionCommitOptions {
  std::optional<std::string> session_path;
  std::optional<std::string> agent;    // as typed; an unknown name reads the log as Grok's
  std::optional<std::string> message;  // "-m" / "--message"; the last one counts
  bool use_model = false;              // "--l0-llm"
  std::optional<std::string> push_remote;
  std::optional<std::string> db;  // default_db_path() when absent
};

// Reads the arguments left to right; a value option takes the next
// argument whatever it holds, and a repeated option keeps its last value.
// Errors, each followed by "\n" and the usage text: "-m requires a
// message", "--agent requires a kind", "--push requires a remote
// name/path", "--db requires a path", "unknown flag: {}" (two hyphens or
// more), "unexpected extra argument: {}" (a second positional argument;
// a word of one hyphen other than "-m" is positional).
Result<SessionCommitOptions> parse_session_commit_args(const CommandArgs& args);

}  // namespace quorvane::cli
