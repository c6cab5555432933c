// The system prompts of the bench-agent conditions. Static texts.
#pragma once

#include <string_view>

namespace quorvane::cli::evals {

// Condition A's whole system prompt and the start of the others' (no
// trailing line feed).
extern const std::string_view kAgentBasePrompt;
// The addenda of conditions B, C and D; each begins with a line feed.
extern const std::string_view kAgentMemoryAddendum;
extern const std::string_view kAgentCausalAddendum;
extern const std::string_view kAgentForwardSimAddendum;

}  // namespace quorvane::cli::evals
