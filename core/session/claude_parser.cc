#include "core/session/claude_parser.h"

#include <utility>

#include "core/session/reader_common.h"
#include "core/session/record.h"
#include "core/session/text.h"

namespace quorvane::session {
namespace {

using record::Json;

// Stores a tool-result block under its call id and queues its completion;
// the Claude log records no time for it.
void add_tool_result(ParsedSession& session, Json& block) {
  std::string call_id = record::loose_text(block, "tool_use_id");
  Json* content = record::find(block, "content");
  JsonValue value = content != nullptr ? JsonValue::adopt(std::move(*content)) : JsonValue();
  const std::string text = result_value_text(value);
  const bool failed =
      lower_contains_any(text, {"error", "failed", "traceback", "exception", "panic", "denied"});

  std::string tool_name = latest_call_name(session, call_id);
  session.results.insert_or_assign(std::move(call_id), std::move(value));
  session.completions.push_back({std::move(tool_name), failed ? "error" : "success", std::nullopt});
}

void add_assistant_content(ParsedSession& session, const Json& content) {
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
      session.tool_calls.push_back({record::loose_text(block, "id"), record::loose_text(block, "name"),
                                    record::compact_member(block, "input")});
    }
  }
}

void handle_entry(ParsedSession& session, Json& entry) {
  std::string* type;
  Json* message;
  if (!record::required_string(entry, "type", type) || !record::nullable_object(entry, "message", message)) {
    return;  // not a readable entry
  }
  if (message == nullptr) return;
  Json* content = record::find(*message, "content");
  if (content == nullptr) return;

  if (*type == "assistant") {
    add_assistant_content(session, *content);
  } else if (*type == "user" && content->is_array()) {
    // A user prompt (string content) adds nothing; arrays carry tool results.
    for (Json& block : *content) {
      const std::string* block_type = record::loose_string(block, "type");
      if (block_type != nullptr && *block_type == "tool_result") add_tool_result(session, block);
    }
  }
}

}  // namespace

Result<ParsedSession> ClaudeParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "ClaudeParser"));
  ParsedSession session;
  QV_TRY(read_json_records(source.path, [&](Json& entry) { handle_entry(session, entry); }));
  return session;
}

}  // namespace quorvane::session
