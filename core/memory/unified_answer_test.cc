/*
 * Tests that render_unified_answer turns a hand-built UnifiedRecall into the exact text a caller
 * sees. The helpers build facts and lessons with fixed ranks, ids and confidences, and one shared
 * recall of three facts and two lessons feeds most cases. Each test then varies a single input:
 * the token budget, the explain flag, the query intent or the detail level. Expected strings are
 * compared whole, so any change to a heading, a separator or a blank line fails them.
 */
#include "core/memory/unified_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quorvane::memory {
namespace {

// Builds a ranked fact with scope "user", which is why every fact line in the expectations reads
// "[user]".
retrieval::RankedFact fact(std::uint64_t rank, std::int64_t id, std::string key, std::string value, double confidence) {
  store::AgentFact f;
  f.id = id;
  f.key = std::move(key);
  f.value = std::move(value);
  f.scope = "user";
  f.confidence = confidence;
  return {rank, f};
}

// Builds a ranked lesson whose relation is always "caused"; a null `tag` is what renders as
// "[untagged]".
retrieval::RankedEdge lesson(std::uint64_t rank, std::int64_t id, std::string decision, std::string outcome,
                       std::optional<std::string> tag, double confidence) {
  store::CausalEdge e;
  e.id = id;
  e.from_text = std::move(decision);
  e.to_text = std::move(outcome);
  e.relation = "caused";
  e.task_tag = std::move(tag);
  e.confidence = confidence;
  return {rank, e};
}

// Three facts and two lessons, as a general query gets them.
retrieval::UnifiedRecall three_facts_two_lessons() {
  // Ranks run 1..5 across both layers, so lessons continue the numbering after the facts. The
  // explain map deliberately omits fact 12 and causal 7, so the explain test can show that hits
  // without a provenance entry get no "↳" line.
  retrieval::UnifiedRecall r;
  r.mode = retrieval::kModeSpread;
  r.facts = {fact(1, 11, "cache_size", "512 MB", 0.9), fact(2, 12, "cache_ttl", "300 seconds", 0.125),
             fact(3, 13, "cache_backend", "redis", 0.8)};
  r.edges = {lesson(4, 7, "raise the cache size", "hit rate rose", "perf", 0.85),
             lesson(5, 9, "shrink the cache", "evictions spiked", std::nullopt, 0.7)};
  r.explain = {{"fact:11", "[seed]"}, {"fact:13", "[spread hop=1]"}, {"causal:9", "[seed]"}};
  return r;
}

// Budget arithmetic: "l1" costs 60 per hit, "l2" 100 and "l0" 25. A skipped hit does not stop the
// scan, so the note counts every hit left out, including whole empty sections.
TEST(UnifiedAnswer, TokenBudgetSkipsWhatDoesNotFitAndCountsIt) {
  const retrieval::UnifiedRecall r = three_facts_two_lessons();
  // 100 at "l1": the first fact (60) leaves 40, too little for any other hit.
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l1", 100, false),
            "[unified/spread] Found 5 memories across 2 layer(s):\n"
            "\n"
            "📊 Facts (3):\n"
            "  #1 [user] cache_size = \"512 MB\" (confidence: 90%)\n"
            "\n"
            "🔗 Causal lessons (2):\n"
            "… 4 more result(s) truncated (token budget)\n");
  // Below one hit's cost: headings only.
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l2", 10, false),
            "[unified/spread] Found 5 memories across 2 layer(s):\n"
            "\n"
            "📊 Facts (3):\n"
            "\n"
            "🔗 Causal lessons (2):\n"
            "… 5 more result(s) truncated (token budget)\n");
  // No budget: everything, no closing note; a lesson without a tag is "untagged".
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l2", 0, false),
            "[unified/spread] Found 5 memories across 2 layer(s):\n"
            "\n"
            "📊 Facts (3):\n"
            "  #1 [user] cache_size = \"512 MB\" (confidence: 90%)\n"
            "  #2 [user] cache_ttl = \"300 seconds\" (confidence: 13%)\n"
            "  #3 [user] cache_backend = \"redis\" (confidence: 80%)\n"
            "\n"
            "🔗 Causal lessons (2):\n"
            "  #4 (#7) [perf] \"raise the cache size\" →(caused)→ \"hit rate rose\" (confidence: 85%)\n"
            "  #5 (#9) [untagged] \"shrink the cache\" →(caused)→ \"evictions spiked\" (confidence: 70%)\n");
  // Exactly enough for all five at "l0".
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l0", 125, false).find("truncated"), std::string::npos);
}

// At "l1" 240 buys four hits of 60: three facts (180) plus lesson 7 (240), so only lesson 9 is
// cut. The lesson tag "perf" is the task tag, not provenance, so lesson 7 still gets no "↳" line.
// Directory intent keeps both layers, and at "l1" the lesson line carries no confidence.
TEST(UnifiedAnswer, ExplainTagsRenderedHitsThatHaveOne) {
  const retrieval::UnifiedRecall r = three_facts_two_lessons();
  // Fact 12 has no tag; lesson 7 has none either; budget 140 at "l1" leaves out lesson 9.
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kDirectory, "l1", 240, true),
            "[unified/spread] Found 5 memories across 2 layer(s):\n"
            "\n"
            "📊 Facts (3):\n"
            "  #1 [user] cache_size = \"512 MB\" (confidence: 90%)\n"
            "    ↳ [seed]\n"
            "  #2 [user] cache_ttl = \"300 seconds\" (confidence: 13%)\n"
            "  #3 [user] cache_backend = \"redis\" (confidence: 80%)\n"
            "    ↳ [spread hop=1]\n"
            "\n"
            "🔗 Causal lessons (2):\n"
            "  #4 (#7) [perf] \"raise the cache size\" →(caused)→ \"hit rate rose\"\n"
            "… 1 more result(s) truncated (token budget)\n");
}

// Reduces each render to its heading plus which section titles appear, so the routing checks do
// not depend on the hit lines.
TEST(UnifiedAnswer, RoutingDropsALayerOnlyWhenTheOtherHasHits) {
  const retrieval::UnifiedRecall both = three_facts_two_lessons();
  retrieval::UnifiedRecall facts_only = both;
  facts_only.edges.clear();
  retrieval::UnifiedRecall lessons_only = both;
  lessons_only.facts.clear();
  auto heading = [](const retrieval::UnifiedRecall& r, QueryIntent intent) {
    const std::string text = render_unified_answer(r, intent, "l0", 0, false);
    std::string sections = text.substr(0, text.find('\n'));
    if (text.find("📊 Facts") != std::string::npos) sections += " +facts";
    if (text.find("🔗 Causal lessons") != std::string::npos) sections += " +lessons";
    return sections;
  };
  const std::string both_layers = "[unified/spread] Found 5 memories across 2 layer(s): +facts +lessons";
  EXPECT_EQ(heading(both, QueryIntent::kCausal), "[unified/spread] Found 2 memories across 1 layer(s): +lessons");
  EXPECT_EQ(heading(both, QueryIntent::kChain), "[unified/spread] Found 2 memories across 1 layer(s): +lessons");
  EXPECT_EQ(heading(both, QueryIntent::kFactual), "[unified/spread] Found 3 memories across 1 layer(s): +facts");
  EXPECT_EQ(heading(both, QueryIntent::kDirectory), both_layers);
  EXPECT_EQ(heading(both, QueryIntent::kGeneral), both_layers);
  // Causal intent would keep only lessons, but there are none, so the facts stay rather than
  // leaving an empty answer.
  EXPECT_EQ(heading(facts_only, QueryIntent::kCausal), "[unified/spread] Found 3 memories across 1 layer(s): +facts");
  EXPECT_EQ(heading(lessons_only, QueryIntent::kFactual),
            "[unified/spread] Found 2 memories across 1 layer(s): +lessons");

  // Both lists empty gives the single "no memories" line even with explain on, and the mode comes
  // from the recall ("semantic" here).
  retrieval::UnifiedRecall empty;
  empty.mode = retrieval::kModeSemantic;
  EXPECT_EQ(render_unified_answer(empty, QueryIntent::kGeneral, "l2", 0, true),
            "[unified/semantic] 📭 No memories found matching your query in any layer.");
}

// Widths per level, as the expectations show: "l0" keeps 39 characters of both texts and prints
// lesson ends unquoted with no confidence. "l1" keeps 39 of the value and 49 of the decision,
// quotes both, and adds confidence to facts only. "l2" keeps 59 of the value and shows confidence
// on both. A NaN or negative confidence prints as 0%.
TEST(UnifiedAnswer, TextsAreShortenedByLevel) {
  retrieval::UnifiedRecall r;
  r.mode = retrieval::kModeBm25;
  const std::string value(70, 'v');
  const std::string decision(55, 'd');
  r.facts = {fact(1, 1, "k", value, std::nan(""))};
  r.edges = {lesson(2, 2, decision, "ok", "t", -0.5)};
  auto cut = [](std::size_t keep, char c) { return std::string(keep, c) + "…"; };
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l0", 0, false),
            "[unified/bm25] Found 2 memories across 2 layer(s):\n\n📊 Facts (1):\n"
            "  #1 [user] k = \"" + cut(39, 'v') + "\"\n\n🔗 Causal lessons (1):\n"
            "  #2 (#2) [t] " + cut(39, 'd') + " →(caused)→ ok\n");
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l1", 0, false),
            "[unified/bm25] Found 2 memories across 2 layer(s):\n\n📊 Facts (1):\n"
            "  #1 [user] k = \"" + cut(39, 'v') + "\" (confidence: 0%)\n\n🔗 Causal lessons (1):\n"
            "  #2 (#2) [t] \"" + cut(49, 'd') + "\" →(caused)→ \"ok\"\n");
  EXPECT_EQ(render_unified_answer(r, QueryIntent::kGeneral, "l2", 0, false),
            "[unified/bm25] Found 2 memories across 2 layer(s):\n\n📊 Facts (1):\n"
            "  #1 [user] k = \"" + cut(59, 'v') + "\" (confidence: 0%)\n\n🔗 Causal lessons (1):\n"
            "  #2 (#2) [t] \"" + cut(49, 'd') + "\" →(caused)→ \"ok\" (confidence: 0%)\n");
}

}  // namespace
}  // namespace quorvane::memory
