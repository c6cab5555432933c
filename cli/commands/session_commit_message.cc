/*
 * Builds the pieces of the session-commit message: a label from the session path, the fixed-form
 * summary and a count of edge records in a commit payload. For the model summary it also builds a
 * bounded transcript of the session and the request text, and reduces a reply to one line. Every
 * length limit counts characters through char_count and first_chars, not bytes.
 */
#include "cli/commands/session_commit_message.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/util/text.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

// Adds `line` and a line end; false once the transcript is long enough.
bool append_entry(std::string& transcript, std::size_t& chars, const std::string& line) {
  // The entry is appended before the check, so the one that crosses the limit stays in. Example:
  // lines of 110 characters plus a line end total 2997 after 27 entries and 3108 after the 28th,
  // which ends the transcript.
  transcript += line;
  transcript += '\n';
  chars += char_count(line) + 1;
  return chars <= kTranscriptChars;
}

}  // namespace

std::string session_label(const std::optional<std::string>& path) {
  if (!path) return "(auto)";
  // The last component, as a file name: "." components are skipped, and a
  // path that ends in ".." (or is only a root or ".") has none.
  std::string_view rest = *path;
  std::string_view last;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty parts from doubled or trailing slashes are skipped; "." is taken only as the first
    // part of a relative path, and then the whole path becomes the label.
    if (!part.empty() && (part != "." || (first && !path->starts_with('/')))) last = part;
    first = false;
  }
  // Examples: "/" leaves last empty and "a/.." ends in "..", so both come back whole;
  // "logs/session/." gives "session".
  if (last.empty() || last == "." || last == "..") return lossy_utf8(*path);
  return lossy_utf8(last);
}

std::string session_commit_summary(std::string_view label, std::uint64_t new_lessons, std::size_t decisions,
                                   std::size_t events) {
  const std::string full =
      fmt::format("session {}: {} new lesson(s) ({} decisions, {} events)", label, new_lessons, decisions, events);
  // With a 300-character label only "session " and 248 of the label's characters remain; the
  // counts are cut away.
  return std::string(first_chars(full, kSessionSummaryChars));
}

std::uint64_t count_edge_lines(std::string_view payload_text) {
  static constexpr std::string_view kEdgeType = "\"type\":\"edge\"";
  std::uint64_t n = 0;
  while (!payload_text.empty()) {
    const std::size_t end = payload_text.find('\n');
    const std::string_view line = payload_text.substr(0, end);
    // A plain substring test per line: a trailing "\r" does no harm, but a space after the colon,
    // or an escaped copy inside a string value, does not match.
    if (line.find(kEdgeType) != std::string_view::npos) ++n;
    // A last line without a line end is still counted.
    if (end == std::string_view::npos) break;
    payload_text.remove_prefix(end + 1);
  }
  return n;
}

std::string session_transcript(const session::ParsedSession& session) {
  std::string out;
  std::size_t chars = 0;
  // Sections come in a fixed order (tool calls, completions, assistant messages), so many tool
  // calls can leave no room for the rest.
  for (const auto& call : session.tool_calls) {
    if (!append_entry(out, chars, fmt::format("decision: {}", first_chars(call.name, 160)))) return out;
  }
  for (const auto& event : session.completions) {
    const std::string line =
        fmt::format("event: {} \xE2\x86\x92 {}", first_chars(event.tool_name, 80), first_chars(event.status, 80));
    if (!append_entry(out, chars, line)) return out;
  }
  for (const auto& text : session.assistant_messages) {
    if (!append_entry(out, chars, fmt::format("assistant: {}", first_chars(text, 200)))) return out;
  }
  return out;
}

std::string session_summary_request(std::string_view label, std::string_view transcript) {
  return fmt::format("Session: {}\n\nSession activity:\n{}\n\nOne-line summary:", label, transcript);
}

std::optional<std::string> normalize_summary_reply(std::string_view reply) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(reply.data());
  const auto len = static_cast<std::int32_t>(reply.size());
  std::string joined;
  std::int32_t i = 0;
  std::int32_t word_start = -1;
  auto end_word = [&](std::int32_t at) {
    if (word_start < 0) return;
    if (!joined.empty()) joined += ' ';
    // Words are copied as their original bytes.
    joined.append(reply.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start)));
    word_start = -1;
  };
  while (i < len) {
    const std::int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past one code point; an ill-formed sequence gives a negative c and stays
    // part of the current word.
    U8_NEXT(s, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      end_word(at);
    } else if (word_start < 0) {
      word_start = at;
    }
  }
  end_word(len);
  // The cut comes after joining, so a long reply loses its tail.
  std::string line(first_chars(joined, kSessionSummaryChars));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace quorvane::cli
