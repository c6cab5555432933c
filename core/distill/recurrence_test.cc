#include "core/distill/recurrence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/distill/test_session_logs.h"

namespace quorvane::distill {
namespace {

using testing::add_turn;

store::CausalStore open_store() {
  auto s = store::CausalStore::open_in_memory();
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(RecurrenceCandidates, AreTheFirstTurnVectorsOfDistilledSessions) {
  auto store = open_store();
  add_turn(store, {.session_id = 1, .turn_index = 0, .embedding = std::vector<float>{1, 0}, .distilled_at = 10});
  add_turn(store, {.session_id = 1, .turn_index = 1, .embedding = std::vector<float>{5, 5}, .distilled_at = 10});
  add_turn(store, {.session_id = 2, .turn_index = 0, .embedding = std::vector<float>{0, 1}, .distilled_at = 10});
  // Malformed vector: skipped.
  add_turn(store, {.session_id = 3, .turn_index = 0, .raw_embedding = std::vector<std::uint8_t>{1, 2, 3, 4, 5},
                   .distilled_at = 10});
  // Pending: not a candidate.
  add_turn(store, {.session_id = 4, .turn_index = 0, .embedding = std::vector<float>{1, 0}});
  // Distilled, but its first turn has no vector.
  add_turn(store, {.session_id = 5, .turn_index = 0, .distilled_at = 10});
  add_turn(store, {.session_id = 5, .turn_index = 1, .embedding = std::vector<float>{1, 0}, .distilled_at = 10});
  add_turn(store, {.session_id = 6, .turn_index = 0, .embedding = std::vector<float>{1, 1}, .distilled_at = 10});

  auto candidates = load_recurrence_candidates(store);
  ASSERT_TRUE(candidates.ok()) << candidates.error().chain();
  ASSERT_EQ(candidates->size(), 3u);
  EXPECT_EQ((*candidates)[0].session_id, 1);
  EXPECT_EQ((*candidates)[0].vector, (std::vector<float>{1, 0}));
  EXPECT_EQ((*candidates)[1].session_id, 2);
  EXPECT_EQ((*candidates)[2].session_id, 6);
}

TEST(RecurrenceCandidates, AnUnreadableRowIsAQueryError) {
  auto store = open_store();
  add_turn(store, {.session_id = 1, .turn_index = 0, .distilled_at = 10});
  auto c = store.conn();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(c->get().exec("UPDATE session_logs SET embedding = 'text, not a blob'").ok());
  auto candidates = load_recurrence_candidates(store);
  ASSERT_FALSE(candidates.ok());
  EXPECT_TRUE(candidates.error().what().starts_with("Query failed: ")) << candidates.error().what();
}

TEST(BestRecurrenceMatch, PicksTheMostSimilarAtOrAboveTheThreshold) {
  const float diagonal = static_cast<float>(1.0 / std::sqrt(2.0));  // cosine of [1,0] and [1,1]
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<RecurrenceCandidate> mixed = {{1, {1, 1}}, {2, {0, 1}}, {3, {1, 0.5f}}};
  const std::vector<RecurrenceCandidate> tied = {{1, {1, 0}}, {2, {3, 0}}, {3, {0, 1}}};
  const std::vector<RecurrenceCandidate> other_length = {{1, {1, 0, 0}}, {2, {1, 0, 0}}};
  struct {
    const char* name;
    std::vector<float> pending;
    const std::vector<RecurrenceCandidate>* candidates;
    float threshold;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"highest wins", {1, 0}, &mixed, 0.6f, 3},
      {"below the threshold", {0, 1}, &mixed, 0.9f, 2},
      {"nothing reaches it", {1, -1}, &mixed, 0.6f, std::nullopt},
      {"kept at the threshold; the higher still wins", {1, 0}, &mixed, diagonal, 3},
      {"equal to the threshold matches", {1, 0}, &mixed, static_cast<float>(2 / std::sqrt(5.0)), 3},
      {"tie: the later row wins", {1, 0}, &tied, 0.5f, 2},
      {"other lengths score 0", {1, 0}, &other_length, 0.1f, std::nullopt},
      {"other lengths match a threshold of 0", {1, 0}, &other_length, 0.0f, 2},
      {"empty pending vector, threshold 0: the last row", {}, &tied, 0.0f, 3},
      {"empty pending vector, positive threshold", {}, &tied, 0.01f, std::nullopt},
      {"NaN threshold", {1, 0}, &tied, nan, std::nullopt},
      {"NaN vector", {nan, 0}, &tied, -1.0f, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = best_recurrence_match(c.pending, *c.candidates, c.threshold);
    EXPECT_EQ(got ? std::optional(got->session_id) : std::nullopt, c.want) << c.name;
  }
  auto exact = best_recurrence_match(std::vector<float>{1, 0}, mixed, diagonal);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->similarity, static_cast<float>(2 / std::sqrt(5.0)));
}

}  // namespace
}  // namespace quorvane::distill
