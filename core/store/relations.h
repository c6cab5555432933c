// Relation names of causal edges, kept in this one place. causal_edges
// stores one of kEdgeRelations (its CHECK constraint admits exactly these);
// the activation graph names its edge kinds after them, adding the graph's
// own "fact" and "meta" links; distilled items map their relation codes
// onto them.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvane::store {

inline constexpr std::string_view kRelationCaused = "caused";
inline constexpr std::string_view kRelationEnabled = "enabled";
inline constexpr std::string_view kRelationPrevented = "prevented";
inline constexpr std::string_view kRelationNoEffect = "no_effect";
inline constexpr std::string_view kRelationCoOccurrence = "co_occurrence";

// The relations a causal edge may hold, in the order error messages list them.
inline constexpr std::array<std::string_view, 5> kEdgeRelations = {
    kRelationCaused, kRelationEnabled, kRelationPrevented, kRelationNoEffect, kRelationCoOccurrence};

// Whether `text` is exactly (case-sensitive) one of kEdgeRelations.
constexpr bool is_edge_relation(std::string_view text) {
  return std::find(kEdgeRelations.begin(), kEdgeRelations.end(), text) != kEdgeRelations.end();
}

}  // namespace quorvane::store
