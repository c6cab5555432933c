#include "core/session/reader_common.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/session/line_reader.h"
#include "core/session/text.h"
#include "core/util/json_parse.h"

namespace quorvane::session {
namespace {

// JSON's own whitespace; a line of other (Unicode) blanks is no JSON value
// either, so the parser skips it just the same.
bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status check_session_file(const SessionSource& source, std::string_view reader_name) {
  if (!source.is_file) {
    return Error(fmt::format("{} expects a .jsonl file, got {}", reader_name, display_path(source.path)));
  }
  if (!path_exists(source.path)) {
    return Error(fmt::format("Session file not found: {}", display_path(source.path)));
  }
  return ok_status();
}

Status read_json_records(const std::filesystem::path& path,
                         const std::function<void(nlohmann::json&)>& on_record) {
  return for_each_line(path, [&](std::string_view line) {
    if (is_blank(line)) return;
    auto value = parse_json_value(line, kSessionLineJson);
    if (!value && line.find("\\u") != std::string_view::npos) {
      // A writer that cut a string inside a surrogate pair leaves a lone
      // escape, which JSON parsers refuse: read it as U+FFFD instead.
      if (auto repaired = replace_lone_surrogate_escapes(line)) value = parse_json_value(*repaired, kSessionLineJson);
    }
    if (!value || !value->is_object()) return;
    try {
      on_record(*value);
    } catch (const nlohmann::json::exception&) {
      // A record shape the handler did not expect: an unreadable line.
    }
  });
}

void CallIndex::add(ParsedSession& session, ToolCallEntry call) {
  names_.insert_or_assign(call.id, call.name);
  session.tool_calls.push_back(std::move(call));
}

std::string CallIndex::latest_name(std::string_view call_id) const {
  auto it = names_.find(std::string(call_id));
  return it != names_.end() ? it->second : std::string();
}

void add_assistant_message(ParsedSession& session, const std::string& text) {
  if (text.size() >= kMinAssistantMessageBytes) session.assistant_messages.push_back(text);
}

}  // namespace quorvane::session
