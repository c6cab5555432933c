#include "core/session/reader_common.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "core/session/line_reader.h"
#include "core/session/text.h"
#include "core/util/json_parse.h"
#include "core/util/log.h"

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

// The byte-order mark the file starts with, when it is one of UTF-16's.
std::string_view utf16_byte_order(const std::filesystem::path& path) {
  unsigned char head[2] = {0, 0};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  const std::size_t n = std::fread(head, 1, 2, f);
  std::fclose(f);
  if (n == 2 && head[0] == 0xFF && head[1] == 0xFE) return "UTF-16LE";
  if (n == 2 && head[0] == 0xFE && head[1] == 0xFF) return "UTF-16BE";
  return {};
}

// A file that read as nothing though it holds lines: said once, so that an
// empty session is never mistaken for an agent that did nothing.
void warn_no_entries(const std::filesystem::path& path, AgentKind kind) {
  const std::string shown = display_path(path);
  const std::string_view encoding = utf16_byte_order(path);
  const std::string message =
      encoding.empty()
          ? fmt::format("{}: no line is a {} session entry; the session reads as empty", shown, agent_kind_name(kind))
          : fmt::format("{}: the file is {} text (byte-order mark), but {} session logs are read as UTF-8; the "
                        "session reads as empty",
                        shown, encoding, agent_kind_name(kind));
  log::warn("quorvane::session", message, {{"path", shown}, {"agent", agent_kind_name(kind)}});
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

Status read_json_records(const std::filesystem::path& path, AgentKind kind,
                         const std::function<bool(nlohmann::json&)>& on_record) {
  std::uint64_t lines = 0;
  std::uint64_t entries = 0;
  QV_TRY(for_each_line(path, [&](std::string_view line) {
    if (is_blank(line)) return;
    ++lines;
    auto value = parse_json_value(line, kSessionLineJson);
    if (!value && line.find("\\u") != std::string_view::npos) {
      // A writer that cut a string inside a surrogate pair leaves a lone
      // escape, which JSON parsers refuse: read it as U+FFFD instead.
      if (auto repaired = replace_lone_surrogate_escapes(line)) value = parse_json_value(*repaired, kSessionLineJson);
    }
    if (!value || !value->is_object()) return;
    try {
      if (on_record(*value)) ++entries;
    } catch (const nlohmann::json::exception&) {
      // A record shape the handler did not expect: an unreadable line.
    }
  }));
  if (lines > 0 && entries == 0) warn_no_entries(path, kind);
  return ok_status();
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
