#include "core/session/codex_parser.h"

#include <utility>

#include "core/session/reader_common.h"
#include "core/session/record.h"
#include "core/session/text.h"
#include "core/util/json_parse.h"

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
  Json* output = nullptr;  // any JSON value: read as text by output_of
  Json* input = nullptr;   // a custom tool call's input, any JSON value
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
      !record::nullable_string(p, "call_id", e.call_id)) {
    return false;
  }
  e.output = record::find(p, "output");
  e.input = record::find(p, "input");
  e.content = record::find(p, "content");
  return true;
}

std::string text_or_empty(const std::string* s) { return s != nullptr ? *s : std::string(); }

// A loosely typed member as text: a string as is, null or absent as "",
// anything else as compact JSON.
std::string loose_value_text(const Json* v) {
  if (v == nullptr || v->is_null()) return {};
  if (const auto* s = v->get_ptr<const std::string*>()) return *s;
  return record::compact(*v);
}

// The wrapper some versions write around a command's output:
// {"output": text, "metadata": {"exit_code": integer, ...}}.
std::optional<CodexOutput> unwrap(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const std::string* text = record::loose_string(v, "output");
  const Json* metadata = record::find(v, "metadata");
  if (text == nullptr || metadata == nullptr || !metadata->is_object()) return std::nullopt;
  const Json* code = record::find(*metadata, "exit_code");
  if (code == nullptr || !code->is_number_integer()) return std::nullopt;
  const bool zero = code->is_number_unsigned() ? code->get<std::uint64_t>() == 0 : code->get<std::int64_t>() == 0;
  return CodexOutput{*text, zero ? "success" : "error", true};
}

// An object output of another shape: its text member, and its "success" flag when it has one.
CodexOutput object_output(const Json& v) {
  CodexOutput out;
  const std::string* text = nullptr;
  for (std::string_view key : {"content", "text", "output"}) {
    if ((text = record::loose_string(v, key)) != nullptr) break;
  }
  out.text = text != nullptr ? *text : record::compact(v);
  const Json* success = record::find(v, "success");
  if (success != nullptr && success->is_boolean()) {
    out.status = success->get<bool>() ? "success" : "error";
    out.status_from_log = true;
  }
  return out;
}

// The exit code of a line "Process exited with code N" in the text, as the
// exec tool writes it ahead of a command's output.
std::optional<bool> exit_code_is_zero(std::string_view text) {
  constexpr std::string_view kLine = "Process exited with code ";
  for (std::size_t at = text.find(kLine); at != text.npos; at = text.find(kLine, at + 1)) {
    if (at != 0 && text[at - 1] != '\n') continue;
    std::size_t i = at + kLine.size();
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    bool zero = true;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (text[i] != '0') zero = false;
      ++i;
    }
    if (i == digits) continue;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i == text.size() || text[i] == '\n') return zero;
  }
  return std::nullopt;
}

// Whether the whole output is one of the texts Codex writes instead of
// running a call: a user's refusal, or an interrupted call.
bool is_refusal(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return text.ends_with("rejected by user") || text == "aborted" || text.starts_with("aborted by user");
}

// The status of an output text: Codex's own verdict where the text holds one, else the text rule.
void set_text_status(CodexOutput& out) {
  if (auto zero = exit_code_is_zero(out.text)) {
    out.status = *zero ? "success" : "error";
    out.status_from_log = true;
  } else if (is_refusal(out.text)) {
    out.status = "error";
    out.status_from_log = true;
  } else {
    out.status = codex_output_status(out.text);
  }
}

// An array output as the texts of its string elements and of its parts with
// a "text" string, joined by "\n"; an array without any as compact JSON.
std::string array_output_text(const Json& v) {
  std::string out;
  bool any = false;
  for (const Json& part : v) {
    const std::string* text = part.get_ptr<const std::string*>();
    if (text == nullptr) text = record::loose_string(part, "text");
    if (text == nullptr) continue;
    if (any) out.push_back('\n');
    out += *text;
    any = true;
  }
  return any ? out : record::compact(v);
}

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

void add_output(ParsedSession& session, const CallIndex& calls, CodexEntry& e) {
  std::optional<std::string> completion_id;
  if (e.call_id != nullptr) completion_id = *e.call_id;
  std::string call_id = text_or_empty(e.call_id);
  CodexOutput output = codex_output(e.output);
  std::string tool_name = calls.latest_name(call_id);
  session.results.insert_or_assign(std::move(call_id), JsonValue::string(std::move(output.text)));
  std::optional<std::string> timestamp;
  if (e.timestamp != nullptr) timestamp = std::move(*e.timestamp);
  session.completions.push_back({std::move(tool_name), std::move(output.status), std::move(timestamp),
                                 std::move(completion_id), output.status_from_log});
}

// Handles one line; true when it is a response item.
bool handle_line(ParsedSession& session, CallIndex& calls, Json& line) {
  CodexEntry e;
  if (!decode(line, e)) return false;
  if (*e.type != "response_item" || e.payload == nullptr) return false;
  if (e.payload_type == nullptr) return true;
  const std::string& kind = *e.payload_type;
  if (kind == "message") {
    add_message(session, e);
  } else if (kind == "function_call") {
    calls.add(session, {text_or_empty(e.call_id), text_or_empty(e.name), text_or_empty(e.arguments)});
  } else if (kind == "custom_tool_call") {
    // A freeform tool (an edit as a patch): its "input" plays the arguments' part.
    calls.add(session, {text_or_empty(e.call_id), text_or_empty(e.name), loose_value_text(e.input)});
  } else if (kind == "function_call_output" || kind == "custom_tool_call_output") {
    add_output(session, calls, e);
  }
  return true;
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

CodexOutput codex_output(const nlohmann::json* output) {
  CodexOutput out;
  if (output == nullptr || output->is_null()) {
    // no text
  } else if (const auto* text = output->get_ptr<const std::string*>()) {
    // The exit-code wrapper written as a JSON string; a cheap test first.
    if (text->starts_with('{') && text->find("\"exit_code\"") != std::string::npos) {
      if (auto parsed = parse_json_value(*text, kSessionLineJson)) {
        if (auto wrapped = unwrap(*parsed)) return std::move(*wrapped);
      }
    }
    out.text = *text;
  } else if (auto wrapped = unwrap(*output)) {
    return std::move(*wrapped);
  } else if (output->is_object()) {
    out = object_output(*output);
    if (out.status_from_log) return out;
  } else {
    out.text = output->is_array() ? array_output_text(*output) : record::compact(*output);
  }
  set_text_status(out);
  return out;
}

Result<ParsedSession> CodexParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "CodexParser"));
  ParsedSession session;
  CallIndex calls;
  QV_TRY(read_json_records(source.path, AgentKind::kCodex,
                           [&](Json& line) { return handle_line(session, calls, line); }));
  return session;
}

}  // namespace quorvane::session
