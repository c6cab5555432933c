// The commit message of `session-commit`: the session's label, the count of
// lessons added since the branch head, the fixed-form summary, and the
// transcript and reply handling of the one-line model summary.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/parsed_session.h"

namespace quorvane::cli {

// Summaries and replies are cut to this many characters.
inline constexpr std::size_t kSessionSummaryChars = 256;
// The transcript stops growing once it holds more characters than this.
inline constexpr std::size_t kTranscriptChars = 3000;

inline constexpr std::string_view kSessionSummarySystemPrompt =
    "You summarize an AI agent session into exactly ONE plain-text line (no quotes, no markdown, no emoji, "
    "\xE2\x89\xA4 256 characters). Output only the summary.";

// The label of a session path: its last component as text (invalid UTF-8
// replaced), trailing "/" ignored; the whole path when it has no last
// component ("/", the empty text); "(auto)" without a path.
std::string session_label(const std::optional<std::string>& path);

// "session {label}: {n} new lesson(s) ({d} decisions, {e} events)", cut to
// its first 256 characters.
std::string session_commit_summary(std::string_view label, std::uint64_t new_lessons, std::size_t decisions,
                                   std::size_t events);

// The number of payload lines (as they stand in a commit object, line ends
// included or not) that hold an edge record: those containing the exact
// text "type":"edge" as the exporter writes it.
std::uint64_t count_edge_lines(std::string_view payload_text);

// The session's activity, one line per entry: "decision: {tool}" (160
// characters) per tool call, "event: {tool} → {status}" (80 each) per
// completion, "assistant: {text}" (200) per assistant message; entries stop
// after the one that takes the text past 3000 characters.
std::string session_transcript(const session::ParsedSession& session);

// The user message of the summary request.
std::string session_summary_request(std::string_view label, std::string_view transcript);

// The reply as one line: its words joined by single blanks, cut to 256
// characters; none when nothing is left.
std::optional<std::string> normalize_summary_reply(std::string_view reply);

}  // namespace quorvane::cli
