/*
 * Splits pasted conversation text into speaker turns for the distill step, one turn per non-blank
 * line.
 */
#include "core/memory/conversation_turns.h"

#include <string>

#include "core/util/text.h"

namespace quorvane::memory {

std::vector<distill::ConversationTurn> parse_conversation_turns(std::string_view messages) {
  std::vector<distill::ConversationTurn> turns;
  std::size_t start = 0;
  while (start < messages.size()) {
    std::size_t end = messages.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? messages.size() : end + 1;
    if (end == std::string_view::npos) end = messages.size();
    std::string_view line = messages.substr(start, end - start);
    // Only a line that a newline ends drops a trailing '\r'; the last, unterminated line keeps it
    // here.
    if (end < messages.size() && line.ends_with('\r')) line.remove_suffix(1);  // "\r\n" ends the line
    start = next;

    if (trim(line).empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      turns.push_back({"user", std::string(trim(line))});
    } else {
      // Only the first colon splits, so "user: a: b" gives speaker "user" and text "a: b"; a line
      // starting with ':' keeps an empty speaker.
      turns.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
  }
  return turns;
}

}  // namespace quorvane::memory
