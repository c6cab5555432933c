/*
 * Runs the lesson-narration chat call through block_on_sync, so the calling thread gets the
 * finished reply or its error.
 */
#include "core/memory/narrative.h"

#include "core/llm/judges.h"
#include "core/memory/bridge.h"

namespace quorvane::memory {

Result<std::string> reconstruct_narrative_blocking(const LlmConfig& settings, std::string_view topic,
                                                   std::string_view edge_lines, float temperature) {
  return block_on_sync([&] { return llm::narrate_lesson(settings, topic, edge_lines, temperature); });
}

}  // namespace quorvane::memory
