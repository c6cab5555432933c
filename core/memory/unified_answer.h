// The text answer of search_memory: a unified recall, routed by the query's
// intent to the layer it asks for, rendered at one detail level within a
// token budget, with provenance lines on request. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/memory/query_intent.h"
#include "core/retrieval/recall_types.h"

namespace quorvane::memory {

// Renders `recall`:
// - both hit lists empty: "[unified/{mode}] 📭 No memories found matching
//   your query in any layer.";
// - causal or chain intent drops the facts, factual intent the causal hits,
//   but only when the layer kept is not empty;
// - a heading with the total and the number of layers, then "📊 Facts (F):"
//   and "🔗 Causal lessons (C):" sections with one line per hit;
// - with `max_tokens` > 0 each hit line costs 25/60/100 tokens ("l0"/"l1"/
//   "l2"); a hit that does not fit is left out and counted in a closing note,
//   and later hits may still fit;
// - with `explain`, each rendered hit that has a provenance tag is followed
//   by "    ↳ {tag}".
// `detail_level` must be "l0", "l1" or "l2" (anything else renders as "l2").
std::string render_unified_answer(const retrieval::UnifiedRecall& recall, QueryIntent intent,
                                  std::string_view detail_level, std::uint64_t max_tokens, bool explain);

}  // namespace quorvane::memory
