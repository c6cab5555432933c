// Small pieces shared by the model-backed and session-log commands: ending
// the process with a status, the "+digits" number reader, Debug-style
// quoting, and the agent-session argument reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/commands.h"
#include "core/session/parsed_session.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::cli {

// Flushes stdout, writes `stderr_text` to stderr and ends the process with
// `status`. For the commands that stop early on a missing argument or setting.
[[noreturn]] void exit_process(int status, std::string_view stderr_text);

// An optional "+" followed by one or more ASCII digits and nothing else,
// fitting 64 bits unsigned; nullopt for anything else.
std::optional<std::uint64_t> parse_plus_u64(std::string_view text);

// The agent kind and session path named by a command's words.
struct AgentSessionArgs {
  session::AgentKind kind = session::AgentKind::kGrok;
  std::string path;  // empty when none was given
};

// Scans the words: "--agent NAME" sets the kind (an unknown name warns on
// stderr "Unknown agent {}; falling back to grok" and keeps the kind; the
// value word is always consumed; "--agent" last is ignored); the first
// non-empty word not starting with "-" is the path; everything else is
// ignored. Never fails.
AgentSessionArgs parse_agent_session(const CommandArgs& words);

// "Grok", "ClaudeCode", "Kimi" or "Codex".
std::string_view agent_display_name(session::AgentKind kind);

// Reads the session with the kind's reader: a directory for Grok, one file
// for the others. The reader's error on failure; for a directory given to
// another kind, an error that says its sessions are read one .jsonl file at a
// time.
Result<session::ParsedSession> read_agent_session(const AgentSessionArgs& args);

}  // namespace quorvane::cli
