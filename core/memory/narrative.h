// The lesson narrative driver: one synchronous chat request that tells the
// lesson a causal subgraph teaches. No retry, no cache, no fallback text.
// Safe from any thread; takes no lock and touches no engine state.
#pragma once

#include <string>
#include <string_view>

#include "core/settings/endpoints.h"
#include "core/util/error.h"

namespace quorvane::memory {

// Sends the lesson-reconstruction prompt with the user text "Topic: {}\n\n
// Causal edges:\n{}" (topic, edge lines), at most 400 reply tokens and
// `temperature`, and waits for the answer on the calling thread. Returns the
// reply text, or the chat client's error unchanged.
Result<std::string> reconstruct_narrative_blocking(const LlmConfig& settings, std::string_view topic,
                                                   std::string_view edge_lines, float temperature);

}  // namespace quorvane::memory
