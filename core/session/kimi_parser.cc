#include "core/session/kimi_parser.h"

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

  void handle_line(Json& line) {
    std::string* type;
    std::string* timestamp;
    Json* message;
    if (!record::required_string(line, "type", type) || !record::nullable_string(line, "timestamp", timestamp) ||
        !record::nullable_object(line, "message", message)) {
      return;
    }
    std::string* role = nullptr;
    if (message != nullptr && !record::nullable_string(*message, "role", role)) return;
    if (*type != "message" || message == nullptr || role == nullptr) return;

    const Json* content = record::find(*message, "content");
    if (*role == "assistant") {
      if (content != nullptr) add_assistant(*content);
    } else if (*role == "toolResult") {
      std::optional<std::string> ts;
      if (timestamp != nullptr) ts = std::move(*timestamp);
      add_result(content, std::move(ts));
    }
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
        session.tool_calls.push_back(call);
        calls.push_back(std::move(call));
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

  void add_result(const Json* content, std::optional<std::string> timestamp) {
    std::string text = result_text(content);
    ToolCallEntry call;
    if (!pending_.empty()) {
      call = std::move(pending_.front());
      pending_.pop_front();
    } else if (!session.tool_calls.empty()) {
      // Nothing pending: the last call takes the result unless it has one.
      const ToolCallEntry& last = session.tool_calls.back();
      if (session.results.count(last.id) != 0) return;
      call = last;
    } else {
      return;  // a result before any call
    }
    const bool failed = lower_contains_any(
        text, {"error", "failed", "traceback", "exception", "denied", "command not found"});
    // The completion names the call it was paired with, so that consumers pair it the same way.
    session.results.insert_or_assign(call.id, JsonValue::string(std::move(text)));
    session.completions.push_back(
        {std::move(call.name), failed ? "error" : "success", std::move(timestamp), std::move(call.id)});
  }

  std::deque<ToolCallEntry> pending_;
};

}  // namespace

Result<ParsedSession> KimiParser::parse(const SessionSource& source) const {
  QV_TRY(check_session_file(source, "KimiParser"));
  KimiReader reader;
  QV_TRY(read_json_records(source.path, [&](Json& line) { reader.handle_line(line); }));
  return std::move(reader.session);
}

}  // namespace quorvane::session
