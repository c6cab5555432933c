/*
 * Builds the Memory Extractor's user message from a session's turns, sends it with the fixed
 * system prompt through a chat function under the kExtractorBackoff retry schedule, and parses the
 * reply into distilled items. extract_memories and extract_memories_cli differ only in which chat
 * function they hand to the shared extract_with.
 */
#include "core/distill/memory_extractor_request.h"

#include <algorithm>

#include "core/distill/distill_reply.h"
#include "core/llm/chat.h"
#include "core/util/text.h"

namespace quorvane::distill {
namespace {

using ChatFn = Result<std::string> (*)(std::uint64_t, const LlmConfig&, std::string_view, std::string_view,
                                       std::uint32_t, float);

// The chat function is passed in so both front ends share the same retry and parse path.
Result<std::vector<store::DistilledItem>> extract_with(ChatFn chat, const LlmConfig& config,
                                                      std::string_view session_date,
                                                      std::span<const ConversationTurn> turns,
                                                      const RetryClock& clock) {
  // Built once, outside the retried lambda, so every attempt resends identical bytes.
  const std::string user = build_extractor_user_text(session_date, turns);
  const std::uint64_t timeout = extractor_timeout_secs();
  // The lambda captures by reference. If every attempt fails, QV_ASSIGN returns early with the
  // last attempt's error and nothing is parsed.
  QV_ASSIGN(std::string reply, retry_with_backoff(kExtractorBackoff, clock, [&] {
              return chat(timeout, config, MEMORY_EXTRACTOR_PROMPT, user, kExtractorMaxTokens,
                          kExtractorTemperature);
            }));
  // Parsing happens outside the retry, so an unreadable reply yields a result instead of another
  // request. Items without a date take `session_date`.
  return parse_distill_reply(reply, session_date);
}

}  // namespace

// The reservation is an upper bound. 32 covers the fixed 30 header characters, and 3 per turn
// covers ": " and the line feed. Trimming can only shrink the text.
std::string build_extractor_user_text(std::string_view session_date, std::span<const ConversationTurn> turns) {
  std::string out;
  std::size_t size = session_date.size() + 32;
  for (const auto& t : turns) size += t.speaker.size() + t.text.size() + 3;
  out.reserve(size);
  out += "Session date: ";
  out += session_date;
  out += "\n\nConversation:\n";
  for (const auto& t : turns) {
    out += t.speaker;
    out += ": ";
    out += trim(t.text);
    out += '\n';
  }
  return out;
}

std::uint64_t extractor_timeout_secs() {
  return llm::long_request_timeout_secs();
}

Result<std::vector<store::DistilledItem>> extract_memories(const LlmConfig& config, std::string_view session_date,
                                                          std::span<const ConversationTurn> turns,
                                                          const RetryClock& clock) {
  return extract_with(&llm::chat_request, config, session_date, turns, clock);
}

// Identical to extract_memories apart from the chat function.
Result<std::vector<store::DistilledItem>> extract_memories_cli(const LlmConfig& config,
                                                              std::string_view session_date,
                                                              std::span<const ConversationTurn> turns,
                                                              const RetryClock& clock) {
  return extract_with(&llm::cli_chat_request, config, session_date, turns, clock);
}

}  // namespace quorvane::distill
