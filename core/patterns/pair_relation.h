// How pattern mining names the relation between two similar nodes
// (decisions or facts): its kind, direction, confidence and pattern text.
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/polarity.h"

namespace quorvane::patterns {

enum class Relation { kSimilarTo, kRepeated, kContradicts, kRefines };

// "similar_to", "repeated", "contradicts" or "refines".
std::string_view relation_name(Relation r);

// One side of a mined pair. For a decision: the outcome judged from its
// edge's outcome text, the edge's task tag and event time. A fact has none.
struct PairEnd {
  bool is_fact = false;
  std::string_view text;  // the decision text as stored, or the fact text
  store::Polarity outcome = store::Polarity::kNeutral;
  const std::optional<std::string>* task_tag = nullptr;
  std::int64_t event_time = 0;
};

struct PairRelation {
  Relation relation = Relation::kSimilarTo;
  bool reversed = false;  // the meta edge runs from the second node to the first
  double confidence = 0.0;
  bool fact_link = false;       // a similar_to link that involves a fact
  bool both_succeeded = false;  // for kRepeated: both outcomes positive (else both negative)
};

// Classifies the pair (first, second), met in that order, whose token sets
// have similarity `s`; the first rule that applies wins:
//  1. a fact is involved: similar_to from the fact (first -> second for two
//     facts), confidence s x 0.8;
//  2. both decisions carry the same task tag, one failed and the other
//     succeeded strictly later: refines, failed -> succeeded, s x 0.85;
//  3. exactly one outcome negative: contradicts, first -> second, s x 0.8;
//  4. both positive or both negative under unequal tags (absent counts as a
//     tag value): repeated, first -> second, s x 0.9;
//  5. otherwise similar_to, first -> second, s.
PairRelation classify_pair(const PairEnd& first, const PairEnd& second, double s);

// The pattern text of a classified pair, given the texts of its meta edge's
// from and to nodes.
std::string pattern_text(const PairRelation& r, std::string_view from_text, std::string_view to_text);

}  // namespace quorvane::patterns
