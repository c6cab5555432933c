// Agent session logs read into one common record: the tool calls an agent
// made, the completions of those calls, the longer texts the assistant wrote
// and each call's result. One reader per agent kind fills it (Grok, Claude,
// Kimi/OpenClaw, Codex); the rule-based and reasoning extractors consume it.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/session/json_value.h"
#include "core/util/error.h"

namespace quorvane::session {

// The log format of an agent. The value is also the index into the reader table.
enum class AgentKind : std::uint8_t { kGrok = 0, kClaude = 1, kKimi = 2, kCodex = 3 };

// The kind used when a caller names none.
inline constexpr AgentKind kDefaultAgentKind = AgentKind::kGrok;

// The kind a name selects: "grok", "grok-build"; "claude", "claude-code",
// "claude_code"; "kimi", "openclaw", "kimi-claw"; "codex", "codex-cli",
// "openai-codex". Only ASCII letters are lower-cased before the exact
// comparison; any other name (the empty one, one with blanks) gives nullopt.
std::optional<AgentKind> parse_agent_kind(std::string_view name);

// The kind's first accepted name ("grok", "claude", "kimi", "codex").
std::string_view agent_kind_name(AgentKind kind);

// What a reader is asked to read: one log file, or a session directory.
struct SessionSource {
  std::filesystem::path path;
  bool is_file = false;
};

// One tool call, as the agent made it.
struct ToolCallEntry {
  std::string id;         // the agent's call id; results and completions refer to it
  std::string name;       // the tool's name
  std::string arguments;  // argument text as written, or the compact JSON text of a JSON value
  friend bool operator==(const ToolCallEntry&, const ToolCallEntry&) = default;
};

// One completion of a tool call.
struct ToolCompletion {
  std::string tool_name;
  // "success" or "error"; the Grok reader copies the log's outcome text.
  std::string status;
  // The time the log records, exactly as written (not parsed here); absent when the log has none.
  std::optional<std::string> timestamp;
  // The id of the call this completes, where the log names it (Claude's
  // "tool_use_id", Codex's "call_id") or the reader paired the two (Kimi);
  // absent where the log gives no id, and the completion is paired by tool name.
  std::optional<std::string> call_id;
  // True when `status` is the log's own verdict on the call (Claude's
  // "is_error", a Codex exit code, pi's "isError", Grok's outcome); false
  // when the reader inferred it from failure words in the result text.
  bool status_from_log = false;
  friend bool operator==(const ToolCompletion&, const ToolCompletion&) = default;
};

// One agent session as read from its log. Owns all its data; every member
// may be empty. Not synchronised: one owner at a time.
struct ParsedSession {
  std::vector<ToolCallEntry> tool_calls;  // in log order
  std::deque<ToolCompletion> completions;  // in log order; consumers take from the front
  // Texts the assistant wrote that are at least 100 bytes long (UTF-8), in log order.
  std::vector<std::string> assistant_messages;
  // Call id -> the call's result. A later result for the same id replaced
  // the earlier one. Iteration order is unspecified; look results up by id.
  std::unordered_map<std::string, JsonValue> results;
};

// Assistant texts shorter than this many bytes are not kept.
inline constexpr std::size_t kMinAssistantMessageBytes = 100;

// The reader interface: one implementation per agent kind, holding no data.
// Implementations are immutable and safe to call from several threads.
class SessionParser {
 public:
  virtual ~SessionParser() = default;
  // Reads the session named by `source` from scratch. Returns the session,
  // or an error when the source has the wrong form (file vs directory), the
  // log file does not exist or cannot be read. Bytes that are not UTF-8, and
  // lone surrogate escapes, are read as U+FFFD; lines that are not readable
  // records are skipped silently. No partial session is
  // ever returned.
  virtual Result<ParsedSession> parse(const SessionSource& source) const = 0;
};

// The reader table: the one shared reader of each kind.
const SessionParser& session_parser(AgentKind kind);

// The session as canonical, indented JSON text: members in declaration order,
// results sorted by call id, absent timestamps as null, absent call ids left
// out. For tests and debugging.
std::string session_to_json(const ParsedSession& session);

}  // namespace quorvane::session
