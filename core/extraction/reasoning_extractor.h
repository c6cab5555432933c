// The reasoning-decision extractor: mines the longer texts an agent wrote in
// a session for decisions and lessons. Each text goes to the chat model with
// a fixed instruction; every decision it names is rated by the lesson judge
// and, when rated high enough, stored as a "caused" edge from the decision to
// its reasoning (task tag "reasoning", discovered_by "llm_inferred").
//
// Strictly sequential: one model request at a time. Thread-safe (no shared
// state of its own). Logs to target "quorvane::reasoning_extractor".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/session/parsed_session.h"
#include "core/settings/endpoints.h"

namespace quorvane::store {
class CausalStore;
}  // namespace quorvane::store

namespace quorvane::extraction {

// What one run did; all counts start at 0.
struct ReasoningExtractStats {
  std::uint64_t messages_scanned = 0;         // texts taken from the session
  std::uint64_t messages_with_decisions = 0;  // texts the model named at least one decision for
  std::uint64_t decisions_extracted = 0;      // decisions named, all texts together
  std::uint64_t edges_inserted = 0;           // edges written
  std::uint64_t llm_calls = 0;                // texts sent to the model
  std::uint64_t llm_errors = 0;               // extraction requests that failed

  friend bool operator==(const ReasoningExtractStats&, const ReasoningExtractStats&) = default;
};

// The system message of the extraction request (821 bytes, 18 lines).
std::string_view reasoning_system_prompt();

// The user message for an assistant text: its first 2000 characters
// followed by "..." when it is longer, else the text unchanged.
std::string reasoning_user_text(std::string_view message);

// Timeout of one extraction request in seconds: the larger of 120 and
// QUORVANE_HTTP_TIMEOUT_SECS, as for the other long extraction requests.
std::uint64_t reasoning_request_timeout_secs();

// Lowest judge rating that keeps a decision.
inline constexpr double kMinLessonConfidence = 0.3;

// Sends each of the first `max_messages` assistant texts of `session` (those
// of at least 100 bytes) to {base_url}/chat/completions (max_tokens 500,
// temperature 0, no retry) and stores what comes back. Never fails as a
// whole: a failed request (transport error or timeout, "LLM API status
// {code}", a body that is not JSON) is logged as "LLM extraction failed: {}"
// and counted in llm_errors; an unreadable reply yields nothing; a failed
// judge rates 0.5; a rating under 0.3 drops the decision; a rating above 1 is
// stored as 1; a failed write is logged as "Insert failed: {}". The judge
// requests use the chat client's own timeout.
ReasoningExtractStats extract_reasoning_decisions(const store::CausalStore& store,
                                                  const session::ParsedSession& session,
                                                  const LlmConfig& config, std::uint64_t max_messages);

// The same with an explicit timeout for each extraction request.
ReasoningExtractStats extract_reasoning_decisions(const store::CausalStore& store,
                                                  const session::ParsedSession& session,
                                                  const LlmConfig& config, std::uint64_t max_messages,
                                                  std::chrono::milliseconds request_timeout);

}  // namespace quorvane::extraction
