/*
 * Reads one distill session file. The whole text must be valid UTF-8 and parse leniently as JSON
 * with a non-empty string date and a turns array. Each turn, written as a pair or an object,
 * becomes a ConversationTurn with default fields, and the raw bytes are hashed so a rewritten file
 * differs.
 */
#include "cli/commands/session_file.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/store/index/simhash.h"
#include "core/util/file_read.h"
#include "core/util/json_parse.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

std::string string_or(const nlohmann::json& v, std::string fallback) {
  // Numbers, null and other non-strings take the fallback.
  return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

}  // namespace

Result<SessionFile> parse_session_json_file(const std::string& path) {
  QV_ASSIGN(std::string text, read_whole_file(path));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  QV_ASSIGN(nlohmann::json doc, parse_json_exact(text, kLenientJson));
  SessionFile out;
  // Hashed before the structure is checked; an error below discards it.
  out.content_hash = store::fnv1a64(text);
  // A document that is not an object reports the date error.
  if (!doc.is_object()) return Error("missing 'date'");
  auto date = doc.find("date");
  if (date == doc.end() || !date->is_string() || date->get_ref<const std::string&>().empty()) {
    return Error("missing 'date'");
  }
  out.date = date->get<std::string>();
  auto turns = doc.find("turns");
  if (turns == doc.end() || !turns->is_array()) return Error("missing 'turns' array");
  std::size_t skipped = 0;
  for (const nlohmann::json& t : *turns) {
    if (t.is_array() && t.size() >= 2) {
      // Elements past the second are ignored; a non-string speaker becomes "user".
      out.turns.push_back({string_or(t[0], "user"), string_or(t[1], "")});
    } else if (t.is_object()) {
      auto s = t.find("speaker");
      auto m = t.find("message");
      // A missing key takes the default, so an object holding neither key still gives a turn.
      out.turns.push_back({s == t.end() ? "user" : string_or(*s, "user"), m == t.end() ? "" : string_or(*m, "")});
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) {
    // Flushing stdout first keeps the warning after earlier stdout text.
    std::fflush(stdout);
    std::fputs(fmt::format("⚠️ {}: skipped {} malformed turn(s)\n", path, skipped).c_str(), stderr);
  }
  return out;
}

}  // namespace quorvane::cli
