// Model judges: four fixed questions put to the chat model through
// chat_completion, and the strict reading of their answers. Stateless and
// thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::llm {

struct SupersessionVerdict {
  bool supersedes = false;
  std::string reasoning;  // empty when the model gave none
};

struct CausalJudgment {
  double confidence = 0;  // as the model gave it, not clamped
  std::string reasoning;  // empty when the model gave none
};

// The outcome's polarity: "positive", "negative", "mixed" or "neutral".
// The outcome is cut to its first 500 characters. Errors: those of
// chat_completion, "Failed to parse LLM polarity: {}\nRaw: {}", "LLM returned
// unknown polarity: {}".
Result<std::string> judge_polarity(const LlmConfig& config, std::string_view decision,
                                   std::string_view outcome);

// Whether the new evidence falsifies the old lesson; each text is cut to its
// first 300 characters. Errors: those of chat_completion, "Failed to parse
// supersession verdict: {}\nRaw: {}".
Result<SupersessionVerdict> judge_supersession(const LlmConfig& config, std::string_view old_decision,
                                               std::string_view old_outcome,
                                               std::string_view new_decision,
                                               std::string_view new_outcome);

// How much the pair is worth remembering as a lesson; the outcome is cut to
// its first 500 characters. Errors: those of chat_completion, "Failed to
// parse LLM judgment: {}\nRaw: {}".
Result<CausalJudgment> judge_lesson(const LlmConfig& config, std::string_view decision,
                                    std::string_view outcome);

// A short narrative of the lesson that `edges` (one edge a line) teach about
// `topic`: the model's text, trimmed and without a surrounding code fence.
// Errors: those of chat_completion.
Result<std::string> narrate_lesson(const LlmConfig& config, std::string_view topic,
                                   std::string_view edges, float temperature);

// Reading a verdict from a reply text (as chat_completion returns it). The
// text must be exactly one JSON value: an object with the record's members
// (others ignored; a repeated, missing required or mistyped member is an
// error, null included) or an array of the members' values in order.
Result<std::string> read_polarity(std::string_view reply);
Result<SupersessionVerdict> read_supersession_verdict(std::string_view reply);
Result<CausalJudgment> read_causal_judgment(std::string_view reply);

}  // namespace quorvane::llm
