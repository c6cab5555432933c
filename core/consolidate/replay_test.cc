/*
 * Checks score_replay and contradiction_marks on hand-built edges, using default
 * ConsolidationConfig values throughout. The tests cover the priority sum and its reason strings,
 * and the inclusive edge of the recency window. They also cover which outcome polarities count as
 * a contradiction. The last test shows that the report list stops at kReplayListSize while
 * protection still covers every edge at or above the threshold.
 */
#include "core/consolidate/replay.h"

#include <gtest/gtest.h>

namespace quorvane::consolidate {
namespace {

// A fixed `now`, so recency comparisons don't depend on the real clock.
constexpr std::int64_t kReplayNow = 1'741'944'600;

// Every edge gets discovered_by "rule" and its own from_id, so only a test that overrides
// discovered_by earns the user-feedback bonus.
patterns::EdgeText edge(std::int64_t id, std::string decision, std::string outcome, double confidence = 0.5) {
  patterns::EdgeText e;
  e.id = id;
  e.from_id = "d" + std::to_string(id);
  e.from_text = std::move(decision);
  e.to_text = std::move(outcome);
  e.confidence = confidence;
  e.discovered_by = "rule";
  return e;
}

TEST(ReplayTest, PriorityAndReasons) {
  patterns::EdgeText feedback = edge(1, "pin the compiler version", "build failed");
  feedback.discovered_by = "user_feedback";
  const ReplayScores s = score_replay({feedback}, ConsolidationConfig{}, kReplayNow);
  ASSERT_EQ(s.top.size(), 1u);
  // 0.5 base + 0.5 failed outcome + 0.3 user feedback = 1.3, which is enough to be protected.
  EXPECT_DOUBLE_EQ(s.top[0].priority, 1.3);
  EXPECT_EQ(s.top[0].reasons,
            (std::vector<std::string>{"base confidence 0.50", "outcome failed (+0.5)", "user feedback (+0.3)",
                                      "replay-protected (half decay, lenient GC)"}));
  EXPECT_EQ(s.protected_ids, (std::set<std::int64_t>{1}));
}

TEST(ReplayTest, RecentAccessWindowIsInclusive) {
  const ConsolidationConfig config;
  patterns::EdgeText at_edge = edge(1, "one", "noted");
  // Exactly seven days old still counts as recent, giving 0.5 + 0.2 = 0.7; one second older stays
  // at the base 0.5.
  at_edge.last_accessed_at = kReplayNow - 7 * 86400;
  patterns::EdgeText past_edge = edge(2, "two", "noted");
  past_edge.last_accessed_at = kReplayNow - 7 * 86400 - 1;
  const ReplayScores s = score_replay({at_edge, past_edge}, config, kReplayNow);
  EXPECT_DOUBLE_EQ(s.top[0].priority, 0.7);
  EXPECT_EQ(s.top[0].reasons.back(), "recently accessed (+0.2)");
  EXPECT_DOUBLE_EQ(s.top[1].priority, 0.5);
}

TEST(ReplayTest, ContradictionMarks) {
  const std::string a = "rotate signing keys for release builds";
  // b is a with one word added, so the pair clears the 0.65 similarity threshold and only the
  // outcomes vary between cases.
  const std::string b = "rotate signing keys for nightly release builds";
  struct Case {
    std::string outcome1, outcome2;
    bool marked;
  } cases[] = {
      {"upload failed", "upload passed", true},
      {"upload failed", "upload error", false},  // both negative
      {"upload noted", "upload failed", true},   // neutral and negative
      {"upload noted", "upload passed", false},
  };
  for (const Case& c : cases) {
    const auto marks = contradiction_marks({edge(1, a, c.outcome1), edge(2, b, c.outcome2)}, 0.65);
    // A contradiction marks both edges of the pair, so the two flags agree in every case here.
    EXPECT_EQ(marks, (std::vector<bool>{c.marked, c.marked})) << c.outcome1 << " / " << c.outcome2;
  }
  // Unrelated decisions are never compared.
  EXPECT_EQ(contradiction_marks({edge(1, a, "failed"), edge(2, "tidy the changelog", "passed")}, 0.65),
            (std::vector<bool>{false, false}));
}

TEST(ReplayTest, TopTwentyButEveryProtectedEdge) {
  std::vector<patterns::EdgeText> edges;
  // Each edge scores 0.5 + 0.5 = 1.0, and since every outcome is negative none contradicts
  // another. The tie puts ids 1 to 20 first even though they arrive in descending order.
  for (std::int64_t id = 25; id >= 1; --id) edges.push_back(edge(id, "task " + std::to_string(id), "failed", 0.5));
  const ReplayScores s = score_replay(edges, ConsolidationConfig{}, kReplayNow);
  EXPECT_EQ(s.scored, 25u);
  ASSERT_EQ(s.top.size(), kReplayListSize);
  for (std::size_t i = 0; i < s.top.size(); ++i) EXPECT_EQ(s.top[i].edge_id, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(s.protected_ids.size(), 25u);
}

}  // namespace
}  // namespace quorvane::consolidate
