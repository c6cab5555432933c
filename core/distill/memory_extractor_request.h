// The Memory Extractor: one chat-completions request that turns a
// conversation into DistilledItem values, retried with exponential back-off.
// Stateless and thread-safe; nothing is written anywhere.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/distill/backoff.h"
#include "core/settings/endpoints.h"
#include "core/store/distilled.h"
#include "core/util/error.h"

namespace quorvane::distill {

// One turn of a conversation, in conversation order.
struct ConversationTurn {
  std::string speaker;  // e.g. "user", "assistant"
  std::string text;
};

// The system prompt of every Memory-Extractor request.
extern const std::string_view MEMORY_EXTRACTOR_PROMPT;

inline constexpr std::uint32_t kExtractorMaxTokens = 8000;
inline constexpr float kExtractorTemperature = 0.0f;
// Between attempts: 2 s, then doubling (at most 60 s), within 10 s overall.
inline constexpr BackoffPolicy kExtractorBackoff{};

// "Session date: {date}\n\nConversation:\n" followed by "{speaker}: {text}\n"
// for every turn, the text trimmed of surrounding white space.
std::string build_extractor_user_text(std::string_view session_date, std::span<const ConversationTurn> turns);

// Timeout of one attempt in seconds: the larger of 120 and http_timeout_secs().
std::uint64_t extractor_timeout_secs();

// Sends the conversation to the model (retrying every error under
// kExtractorBackoff, timed and paced by `clock`) and parses the reply with
// parse_distill_reply, `session_date` being the items' default date.
// Returns the items (possibly none), or the error of the last attempt.
Result<std::vector<store::DistilledItem>> extract_memories(const LlmConfig& config, std::string_view session_date,
                                                          std::span<const ConversationTurn> turns,
                                                          const RetryClock& clock = RetryClock::system());

// The same for the command-line front end (it goes through cli_chat_request).
Result<std::vector<store::DistilledItem>> extract_memories_cli(const LlmConfig& config,
                                                              std::string_view session_date,
                                                              std::span<const ConversationTurn> turns,
                                                              const RetryClock& clock = RetryClock::system());

}  // namespace quorvane::distill
