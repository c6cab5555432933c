// Recording the items the Memory Extractor distilled from one session: facts
// and preferences as facts (retiring the older facts a new one supersedes,
// and embedding it when an embedder is given), lessons, events and causal
// items as distilled episodes.
#pragma once

#include <cstdint>
#include <span>

#include "core/embed/embedder.h"
#include "core/store/distilled.h"
#include "core/store/store.h"

namespace quorvane::cli {

struct DistillCounts {
  std::uint64_t facts = 0;
  std::uint64_t episodes = 0;
  std::uint64_t retired = 0;
};

// Records `items` in order and returns what was recorded. A failed item is
// reported on stderr ("⚠️ record_distilled failed ({}): {}" or "⚠️
// record_fact failed ({}): {}") and skipped; a failed retirement or
// embedding is silent. With `episodes_already_stored` the lessons, events
// and causal items are taken as written by an earlier step (counted, not
// written again), and the facts are refreshed rather than duplicated.
DistillCounts distill_session_items(const store::CausalStore& store, std::span<const store::DistilledItem> items,
                                    const embed::Embedder* embedder, bool episodes_already_stored = false);

}  // namespace quorvane::cli
