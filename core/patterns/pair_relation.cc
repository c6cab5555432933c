/*
 * Turns two similar mined nodes into a labelled meta relation. classify_pair tries its rules in a
 * fixed order and returns the kind, the direction and the confidence, which is the similarity
 * scaled per rule. pattern_text then renders that result. relation_name gives the stored name of
 * each kind.
 */
#include "core/patterns/pair_relation.h"

#include <fmt/format.h>

namespace quorvane::patterns {

using store::Polarity;

std::string_view relation_name(Relation r) {
  switch (r) {
    case Relation::kSimilarTo: return "similar_to";
    case Relation::kRepeated: return "repeated";
    case Relation::kContradicts: return "contradicts";
    case Relation::kRefines: return "refines";
  }
  // A value outside the four enumerators falls back to the similar_to name.
  return "similar_to";
}

PairRelation classify_pair(const PairEnd& first, const PairEnd& second, double s) {
  PairRelation r;
  if (first.is_fact || second.is_fact) {
    r.relation = Relation::kSimilarTo;
    // Only the second end is a fact: the edge runs from it. With two facts it runs first to
    // second.
    r.reversed = !first.is_fact;
    r.confidence = s * 0.8;
    r.fact_link = true;
    return r;
  }
  // Past the fact case, both ends must carry a non-null task_tag pointer, since it is dereferenced
  // without a check.
  const auto& tag_a = *first.task_tag;
  const auto& tag_b = *second.task_tag;
  const bool same_tag_present = tag_a && tag_b && *tag_a == *tag_b;
  const bool neg_a = first.outcome == Polarity::kNegative;
  const bool neg_b = second.outcome == Polarity::kNegative;
  const bool pos_a = first.outcome == Polarity::kPositive;
  const bool pos_b = second.outcome == Polarity::kPositive;
  // Example: same tag, first negative at time 100 and second positive at 200, s = 0.6, gives
  // refines, not reversed, confidence 0.51. Equal times do not qualify and fall through to
  // contradicts.
  if (same_tag_present && ((neg_a && pos_b && second.event_time > first.event_time) ||
                           (neg_b && pos_a && first.event_time > second.event_time))) {
    r.relation = Relation::kRefines;
    r.reversed = neg_b;  // always from the failed decision
    r.confidence = s * 0.85;
    return r;
  }
  // Neutral counts as not negative, so neutral against negative also contradicts.
  if (neg_a != neg_b) {
    r.relation = Relation::kContradicts;
    r.confidence = s * 0.8;
    return r;
  }
  // Compares the optionals: two absent tags are equal, and absent against present is unequal. Both
  // negative under one tag ends in similar_to.
  if (((pos_a && pos_b) || (neg_a && neg_b)) && tag_a != tag_b) {
    r.relation = Relation::kRepeated;
    r.confidence = s * 0.9;
    r.both_succeeded = pos_a;
    return r;
  }
  r.relation = Relation::kSimilarTo;
  r.confidence = s;
  return r;
}

std::string pattern_text(const PairRelation& r, std::string_view from_text, std::string_view to_text) {
  // Ignores reversed, so the caller passes the texts already in from/to order.
  switch (r.relation) {
    case Relation::kRefines: return fmt::format("\"{}\" → \"{}\" (改进: 失败后成功)", from_text, to_text);
    case Relation::kContradicts: return fmt::format("\"{}\" ≈ \"{}\" (结果矛盾: 一方失败一方未失败)", from_text, to_text);
    case Relation::kRepeated:
      return fmt::format("\"{}\" ≈ \"{}\" (跨任务重复: {})", from_text, to_text, r.both_succeeded ? "都成功" : "都失败");
    case Relation::kSimilarTo:
      if (r.fact_link) return fmt::format("\"{}\" ≈ \"{}\" (事实关联)", from_text, to_text);
      return fmt::format("\"{}\" ≈ \"{}\" (相似决策)", from_text, to_text);
  }
  return {};
}

}  // namespace quorvane::patterns
