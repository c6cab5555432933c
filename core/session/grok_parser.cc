#include "core/session/grok_parser.h"

#include <utility>

#include <fmt/format.h>

#include "core/session/line_reader.h"
#include "core/session/reader_common.h"
#include "core/session/record.h"

namespace quorvane::session {
namespace {

using record::Json;

// A line of chat_history.jsonl. Every call object must hold the three texts,
// or the whole line is unreadable.
bool decode_chat_entry(Json& line, std::string*& type, Json*& tool_calls, std::string*& tool_call_id) {
  if (!record::required_string(line, "type", type) ||
      !record::nullable_string(line, "tool_call_id", tool_call_id)) {
    return false;
  }
  tool_calls = record::find(line, "tool_calls");
  if (tool_calls == nullptr) return true;
  if (!tool_calls->is_array()) return false;
  for (Json& call : *tool_calls) {
    if (!call.is_object()) return false;
    std::string* text;
    for (const char* key : {"id", "name", "arguments"}) {
      if (!record::required_string(call, key, text)) return false;
    }
  }
  return true;
}

// The conversation is read in one pass: the calls and results, and the
// assistant texts, are independent lists, each kept in file order. True when
// the line is a conversation entry.
bool handle_chat_line(ParsedSession& session, Json& line) {
  std::string* type;
  Json* tool_calls;
  std::string* tool_call_id;
  if (!decode_chat_entry(line, type, tool_calls, tool_call_id)) return false;
  if (*type == "assistant") {
    if (tool_calls != nullptr) {
      for (Json& call : *tool_calls) {
        // decode_chat_entry made sure the three texts are there.
        auto take = [&](std::string_view key) {
          return std::move(record::find(call, key)->get_ref<std::string&>());
        };
        session.tool_calls.push_back({take("id"), take("name"), take("arguments")});
      }
    }
    const Json* content = record::find(line, "content");
    if (const auto* text = content != nullptr ? content->get_ptr<const std::string*>() : nullptr) {
      add_assistant_message(session, *text);
    }
  } else if ((*type == "tool" || *type == "tool_result") && tool_call_id != nullptr) {
    Json* content = record::find(line, "content");
    JsonValue value = content != nullptr ? JsonValue::adopt(std::move(*content)) : JsonValue();
    session.results.insert_or_assign(std::move(*tool_call_id), std::move(value));
  }
  return true;
}

// True when the line is an event entry.
bool handle_event_line(ParsedSession& session, Json& line) {
  std::string *type, *ts, *tool_name, *outcome;
  if (!record::required_string(line, "type", type) || !record::nullable_string(line, "ts", ts) ||
      !record::nullable_string(line, "tool_name", tool_name) ||
      !record::nullable_string(line, "outcome", outcome)) {
    return false;
  }
  if (*type != "tool_completed" || tool_name == nullptr || outcome == nullptr) return true;
  std::optional<std::string> timestamp;
  if (ts != nullptr) timestamp = std::move(*ts);
  // The outcome is the agent's own verdict, kept as written ("success",
  // "failure", "timeout", "error", ...).
  session.completions.push_back(
      {std::move(*tool_name), std::move(*outcome), std::move(timestamp), std::nullopt, /*status_from_log=*/true});
  return true;
}

}  // namespace

Result<ParsedSession> GrokParser::parse(const SessionSource& source) const {
  if (source.is_file) {
    return Error(fmt::format("GrokParser expects a session directory, got {}", display_path(source.path)));
  }
  const std::filesystem::path chat = source.path / "chat_history.jsonl";
  const std::filesystem::path events = source.path / "events.jsonl";
  if (!path_exists(chat)) {
    return Error(fmt::format("chat_history.jsonl not found in {}", display_path(source.path)));
  }
  ParsedSession session;
  QV_TRY(read_json_records(chat, AgentKind::kGrok, [&](Json& line) { return handle_chat_line(session, line); }));
  if (path_exists(events)) {
    QV_TRY(read_json_records(events, AgentKind::kGrok, [&](Json& line) { return handle_event_line(session, line); }));
  }
  return session;
}

}  // namespace quorvane::session
