#include "core/session/codex_parser.h"

#include <utility>

#include "core/session/reader_common.h"
#include "core/session/record.h"
#include "core/session/text.h"

namespace quorvane::session {
namespace {

using record::Json;

// One line of the log with its payload, checked against the record types.
struct CodexEntry {
  std::string* timestamp = nullptr;
  std::string* type = nullptr;
  Json* payload = nullptr;
  // Payload members; nullptr when absent or null.
  std::string* payload_type = nullptr;
  std::string* role = nullptr;
  std::string* name = nullptr;
  std::string* arguments = nullptr;
  std::string* call_id = nullptr;
  std::string* output = nullptr;
  Json* content = nullptr;
};

bool decode(Json& line, CodexEntry& e) {
  if (!record::nullable_string(line, "timestamp", e.timestamp) ||
      !record::required_string(line, "type", e.type) ||
      !record::nullable_object(line, "payload", e.payload)) {
    return false;
  }
  if (e.payload == nullptr) return true;
  Json& p = *e.payload;
  if (!record::nullable_string(p, "type", e.payload_type) || !record::nullable_string(p, "role", e.role) ||
      !record::nullable_string(p, "name", e.name) || !record::nullable_string(p, "arguments", e.arguments) ||
      !record::nullable_string(p, "call_id", e.call_id) || !record::nullable_string(p, "output", e.output)) {
    return false;
  }
  e.content = record::find(p, "content");
  return true;
}

std::string text_or_empty(const std::string* s) { return s != nullptr ? *s : std::string(); }

void add_message(ParsedSession& session, const CodexEntry& e) {
  if (e.role == nullptr || *e.role != "assistant" || e.content == nullptr) return;
  if (const auto* text = e.content->get_ptr<const std::string*>()) {
    add_assistant_message(session, *text);
  } else if (e.content->is_array()) {
    // Any part with a long enough "text" counts, whatever its own type.
    for (const Json& part : *e.content) {
      if (const std::string* text = record::loose_string(part, "text")) add_assistant_message(session, *text);
    }
  }
}

void add_output(ParsedSession& session, CodexEntry& e) {
  std::string call_id = text_or_empty(e.call_id);
  std::string output = text_or_empty(e.output);
  std::string status = codex_output_status(output);
  std::string tool_name = latest_call_name(session, call_id);
  session.results.insert_or_assign(std::move(call_id), JsonValue::string(std::move(output)));
  std::optional<std::string> timestamp;
  if (e.timestamp != nullptr) timestamp = std::move(*e.timestamp);
  session.completions.push_back({std::move(tool_name), std::move(status), std::move(timestamp)});
}

void handle_line(ParsedSession& session, Json& line) {
  CodexEntry e;
  if (!decode(line, e)) return;
  if (*e.type != "response_item" || e.payload == nullptr || e.payload_type == nullptr) return;
  const std::string& kind = *e.payload_type;
  if (kind == "message") {
    add_message(session, e);
  } else if (kind == "function_call") {
    session.tool_calls.push_back({text_or_empty(e.call_id), text_or_empty(e.name), text_or_empty(e.arguments)});
  } else if (kind == "function_call_output") {
    add_output(session, e);
  }
}

}  // namespace

std::string codex_output_status(std::string_view output) {
  if (output.find("Process exited with code 0") != std::string_view::npos) return "success";
  if (output.find("exited with non-zero") != std::string_view::npos) return "error";
  if (output.find("exited with code") != std::string_view::npos &&
      output.find("code 0") == std::string_view::npos) {
    return "error";
  }
  if (lower_contains_any(output, {"error", "traceback", "panic"})) return "error";
  return "success";
}

Result<ParsedSession> CodexParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "CodexParser"));
  ParsedSession session;
  QV_TRY(read_json_records(source.path, [&](Json& line) { handle_line(session, line); }));
  return session;
}

}  // namespace quorvane::session
