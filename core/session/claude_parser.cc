#include "core/session/claude_parser.h"

#include <utility>

#include "core/session/reader_common.h"
#include "core/session/record.h"

namespace quorvane::session {
namespace {

using record::Json;

// Whether an array of result content holds text blocks ({"type":"text","text":...}).
bool has_text_block(const Json& content) {
  for (const Json& block : content) {
    const std::string* type = record::loose_string(block, "type");
    if (type != nullptr && *type == "text" && record::loose_string(block, "text") != nullptr) return true;
  }
  return false;
}

// Result content that is an array of text blocks, as its texts (and any
// plain strings among them) joined by "\n".
std::string text_blocks_joined(const Json& content) {
  std::string out;
  bool first = true;
  for (const Json& block : content) {
    const std::string* text = block.get_ptr<const std::string*>();
    if (text == nullptr) {
      const std::string* type = record::loose_string(block, "type");
      if (type != nullptr && *type == "text") text = record::loose_string(block, "text");
    }
    if (text == nullptr) continue;
    if (!first) out.push_back('\n');
    out += *text;
    first = false;
  }
  return out;
}

// Stores a tool-result block under its call id and queues its completion.
// Claude's own tool marks every failed result with "is_error": true, so a
// block without it (or with a value that is not a boolean) is a success,
// however many failure words its text holds: the status is always the log's.
// The time is the line's.
void add_tool_result(ParsedSession& session, const CallIndex& calls, Json& block, const std::string* timestamp) {
  const std::string* named_id = record::loose_string(block, "tool_use_id");
  std::optional<std::string> completion_id;
  if (named_id != nullptr) completion_id = *named_id;
  std::string call_id = named_id != nullptr ? *named_id : std::string();
  Json* content = record::find(block, "content");
  JsonValue value;
  if (content != nullptr && content->is_array() && has_text_block(*content)) {
    value = JsonValue::string(text_blocks_joined(*content));
  } else if (content != nullptr) {
    value = JsonValue::adopt(std::move(*content));
  }
  const Json* is_error = record::find(block, "is_error");
  const bool failed = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>();

  std::string tool_name = calls.latest_name(call_id);
  session.results.insert_or_assign(std::move(call_id), std::move(value));
  std::optional<std::string> time;
  if (timestamp != nullptr) time = *timestamp;
  session.completions.push_back({std::move(tool_name), failed ? "error" : "success", std::move(time),
                                 std::move(completion_id), /*status_from_log=*/true});
}

void add_assistant_content(ParsedSession& session, CallIndex& calls, const Json& content) {
  if (const auto* text = content.get_ptr<const std::string*>()) {
    add_assistant_message(session, *text);
    return;
  }
  if (!content.is_array()) return;
  for (const Json& block : content) {
    const std::string* type = record::loose_string(block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      if (const std::string* text = record::loose_string(block, "text")) {
        add_assistant_message(session, *text);
      }
    } else if (*type == "tool_use") {
      calls.add(session, {record::loose_text(block, "id"), record::loose_text(block, "name"),
                          record::compact_member(block, "input")});
    }
  }
}

// Handles one line; true when it is a Claude entry (a user or assistant message).
bool handle_entry(ParsedSession& session, CallIndex& calls, Json& entry) {
  std::string* type;
  Json* message;
  if (!record::required_string(entry, "type", type) || !record::nullable_object(entry, "message", message)) {
    return false;  // not a readable entry
  }
  if (message == nullptr || (*type != "assistant" && *type != "user")) return false;
  Json* content = record::find(*message, "content");
  if (content == nullptr) return true;

  if (*type == "assistant") {
    add_assistant_content(session, calls, *content);
  } else if (content->is_array()) {
    // A user prompt (string content) adds nothing; arrays carry tool results.
    // The line's time is read loosely: one of another type only counts as absent.
    const std::string* timestamp = record::loose_string(entry, "timestamp");
    for (Json& block : *content) {
      const std::string* block_type = record::loose_string(block, "type");
      if (block_type != nullptr && *block_type == "tool_result") add_tool_result(session, calls, block, timestamp);
    }
  }
  return true;
}

}  // namespace

Result<ParsedSession> ClaudeParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "ClaudeParser"));
  ParsedSession session;
  CallIndex calls;
  QV_TRY(read_json_records(source.path, AgentKind::kClaude,
                           [&](Json& entry) { return handle_entry(session, calls, entry); }));
  return session;
}

}  // namespace quorvane::session
