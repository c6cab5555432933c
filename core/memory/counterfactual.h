// Pieces of the counterfactual query (MemoryEngine::counterfactual_query)
// that stand on their own.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::memory {

// The pooled-evidence sentence for options A and B with `n_*` episodes and
// net scores (positive - negative - 0.5 x mixed): which option the recorded
// evidence favours, with both nets signed to one decimal, or why the
// evidence is insufficient.
std::string evidence_verdict_text(std::uint64_t n_a, double net_a, std::uint64_t n_b, double net_b);

}  // namespace quorvane::memory
