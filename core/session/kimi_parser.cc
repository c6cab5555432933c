#include "core/session/kimi_parser.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "core/session/reader_common.h"
#include "core/session/record.h"
#include "core/session/text.h"

namespace quorvane::session {
namespace {

using record::Json;

// One parse: the session being built and the calls still waiting for a result.
class KimiReader {
 public:
  ParsedSession session;

  // Handles one line; true when it is a message entry.
  bool handle_line(Json& line) {
    std::string* type;
    std::string* timestamp;
    Json* message;
    if (!record::required_string(line, "type", type) || !record::nullable_string(line, "timestamp", timestamp) ||
        !record::nullable_object(line, "message", message)) {
      return false;
    }
    std::string* role = nullptr;
    if (message != nullptr && !record::nullable_string(*message, "role", role)) return false;
    if (*type != "message" || message == nullptr) return false;
    if (role == nullptr) return true;

    const Json* content = record::find(*message, "content");
    if (*role == "assistant") {
      if (content != nullptr) add_assistant(*content);
    } else if (*role == "toolResult") {
      std::optional<std::string> ts;
      if (timestamp != nullptr) ts = std::move(*timestamp);
      add_result(*message, content, std::move(ts));
    }
    return true;
  }

 private:
  void add_assistant(const Json& content) {
    if (const auto* text = content.get_ptr<const std::string*>()) {
      add_assistant_message(session, *text);
      return;
    }
    if (!content.is_array()) return;
    std::deque<ToolCallEntry> calls;
    for (const Json& part : content) {
      const std::string* type = record::loose_string(part, "type");
      if (type == nullptr) continue;
      if (*type == "text") {
        if (const std::string* text = record::loose_string(part, "text")) add_assistant_message(session, *text);
      } else if (*type == "toolCall") {
        ToolCallEntry call{record::loose_text(part, "id"), record::loose_text(part, "name"),
                           record::compact_member(part, "arguments")};
        calls.push_back(call);
        calls_.add(session, std::move(call));
      }
    }
    // A message with calls starts a new round: calls still unanswered from
    // earlier messages are given up.
    if (!calls.empty()) pending_ = std::move(calls);
  }

  static std::string result_text(const Json* content) {
    if (content == nullptr) return "null";
    if (const auto* text = content->get_ptr<const std::string*>()) return *text;
    if (!content->is_array()) return record::compact(*content);
    std::string out;
    bool first = true;
    for (const Json& part : *content) {
      const std::string* type = record::loose_string(part, "type");
      const std::string* text = record::loose_string(part, "text");
      if (type == nullptr || *type != "text" || text == nullptr) continue;
      if (!first) out.push_back('\n');
      out += *text;
      first = false;
    }
    return out;
  }

  // A result that names its call ("toolCallId") goes to that call, and the
  // call no longer waits; when the call's own line was lost, the result is
  // kept under its id all the same, with the tool name it gives. A result
  // without an id takes the oldest waiting call, else the last call when that
  // has no result yet, else it is dropped.
  void add_result(const Json& message, const Json* content, std::optional<std::string> timestamp) {
    std::string text = result_text(content);
    std::string call_id;
    std::string tool_name;
    if (const std::string* named = record::loose_string(message, "toolCallId")) {
      call_id = *named;
      tool_name = calls_.latest_name(call_id);
      if (tool_name.empty()) tool_name = record::loose_text(message, "toolName");
      const auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const ToolCallEntry& c) { return c.id == call_id; });
      if (waiting != pending_.end()) pending_.erase(waiting);
    } else if (!pending_.empty()) {
      call_id = std::move(pending_.front().id);
      tool_name = std::move(pending_.front().name);
      pending_.pop_front();
    } else if (!session.tool_calls.empty()) {
      // Nothing pending: the last call takes the result unless it has one.
      const ToolCallEntry& last = session.tool_calls.back();
      if (session.results.count(last.id) != 0) return;
      call_id = last.id;
      tool_name = last.name;
    } else {
      return;  // a result before any call
    }
    // pi and OpenClaw mark each result with "isError"; without it, the failure words decide.
    const Json* is_error = record::find(message, "isError");
    const bool flagged = is_error != nullptr && is_error->is_boolean();
    const bool failed = flagged ? is_error->get<bool>()
                                : lower_contains_any(text, {"error", "failed", "traceback", "exception", "denied",
                                                            "command not found"});
    // The completion names the call it was paired with, so that consumers pair it the same way.
    session.results.insert_or_assign(call_id, JsonValue::string(std::move(text)));
    session.completions.push_back(
        {std::move(tool_name), failed ? "error" : "success", std::move(timestamp), std::move(call_id), flagged});
  }

  std::deque<ToolCallEntry> pending_;  // calls of the latest message with calls, still without a result
  CallIndex calls_;
};

}  // namespace

Result<ParsedSession> KimiParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "KimiParser"));
  KimiReader reader;
  QV_TRY(read_json_records(source.path, AgentKind::kKimi, [&](Json& line) { return reader.handle_line(line); }));
  return std::move(reader.session);
}

}  // namespace quorvane::session
