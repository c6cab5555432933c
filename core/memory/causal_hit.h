// How search answers show one causal edge (a decision and its outcome) as a
// numbered hit, and the token cost that hit has in a token budget. Shared by
// search_causal's lists and its contradiction section, and by the benchmark
// commands that print recalled episodes.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/records.h"

namespace quorvane::memory {

// Token cost of one rendered hit: 25 for "l0", 60 for "l1", 100 for any
// other detail level (full detail).
std::uint64_t hit_token_cost(std::string_view detail_level);

// A share as a whole percentage for hit lines: value x 100 rounded to the
// nearest integer, halves away from zero, never below 0 (NaN gives 0).
std::uint64_t rounded_percent(double value);

struct RenderedHit {
  std::string text;
  std::uint64_t cost = 0;
};

// Hit number `index` of a list, at `detail_level`:
// - "l0": one line "{index}. (#{id}) [{tag}] {decision} →({relation})→ {outcome}\n",
//   both texts shortened to 40 characters;
// - "l1": the full texts in quotes over two lines, the rounded confidence at
//   the end of the second;
// - anything else: the full texts and a third line with the confidence,
//   then a blank line.
// The tag is the edge's task tag, or "untagged". At "l1" and full detail an
// edge superseded by a newer one gets a warning line after its confidence.
RenderedHit render_causal_hit(const store::CausalEdge& edge, std::uint64_t index, std::string_view detail_level);

}  // namespace quorvane::memory
