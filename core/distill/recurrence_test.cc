/*
 * Tests the recurrence path against an in-memory store, a fake model server and a virtual clock.
 * Candidate loading is checked against session_logs rows written directly. best_recurrence_match
 * is driven by a table of vectors and thresholds. The DistillOnRecurrence fixture seeds three
 * distilled sessions and one pending one, runs distill_on_recurrence, then inspects the outcome,
 * the single conversation sent to the model, the distilled_at markers of each session and the row
 * counts of chunks and agent_facts.
 */
#include "core/distill/recurrence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"
#include "tests/support/virtual_clock.h"

namespace quorvane::distill {
namespace {

using test::add_turn;
using test::Endpoint;
using test::FakeModelServer;
using test::Fault;
using test::query_one;
using test::VirtualClock;

store::CausalStore open_store() {
  auto s = store::CausalStore::open_in_memory();
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

// Only sessions 1, 2 and 6 qualify. Session 1's vector comes from turn 0 ([1,0]), not turn 1.
// Session 3's 5-byte blob is not a whole number of 4-byte floats. Session 4 has no distilled_at.
// Session 5's turn 1 vector does not stand in for its missing first-turn vector.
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

// A text value in the embedding column is an unreadable row, not a malformed blob, so the load
// fails instead of skipping it. The UPDATE touches every row, and only one exists.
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
  // Worked cosines for the table with pending [1,0] against `mixed`: [1,1] gives 0.7071, [0,1]
  // gives 0, and [1,0.5] gives 1/sqrt(1.25) = 0.8944, so session 3 wins at 0.6. With pending [0,1]
  // at 0.9, only [0,1] reaches 1.0. With pending [1,-1], the scores 0, -0.707 and 0.316 all fall
  // below 0.6.
  const float diagonal = static_cast<float>(1.0 / std::sqrt(2.0));  // cosine of [1,0] and [1,1]
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Vectors of length 3 against a pending vector of length 2 score 0, so they match only a
  // threshold of 0, and then the later row (2) wins. An empty pending vector likewise scores 0
  // against every row.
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
  // NaN cases: a NaN threshold or a NaN similarity never compares as reaching, even against a
  // threshold of -1.
  for (const auto& c : cases) {
    auto got = best_recurrence_match(c.pending, *c.candidates, c.threshold);
    EXPECT_EQ(got ? std::optional(got->session_id) : std::nullopt, c.want) << c.name;
  }
  // The reported similarity is the cosine rounded to float, so it equals 2/sqrt(5) computed in
  // double and then cast.
  auto exact = best_recurrence_match(std::vector<float>{1, 0}, mixed, diagonal);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->similarity, static_cast<float>(2 / std::sqrt(5.0)));
}

// Distilled sessions 1, 2 and 3 (first turns [1,0], [1,0], [0,1], marked at
// time 10) and the pending session 10, each of two turns.
class DistillOnRecurrence : public ::testing::Test {
 protected:
  // Turn 1 is inserted before turn 0. The expected conversations still list the user question
  // before the assistant answer, so the transcript follows turn_index, not insertion order. The
  // canned reply holds one lesson and one item without a kind. The tests then find one chunk and
  // one agent fact, so the kindless item is stored as a fact.
  void SetUp() override {
    auto session = [&](std::int64_t id, std::optional<std::vector<float>> vec, std::optional<std::int64_t> at) {
      const std::string n = std::to_string(id);
      add_turn(store_, {.session_id = id, .turn_index = 1, .speaker = "assistant", .text = "answer " + n,
                        .distilled_at = at});
      add_turn(store_, {.session_id = id, .turn_index = 0, .text = "question " + n, .embedding = vec,
                        .distilled_at = at});
    };
    session(1, std::vector<float>{1, 0}, 10);
    session(2, std::vector<float>{1, 0}, 10);
    session(3, std::vector<float>{0, 1}, 10);
    session(10, std::vector<float>{1, 0}, std::nullopt);
    server_.always_reply_when("Memory Extractor",
                              R"([{"kind": "lesson", "text": "Check the cache first"}, {"text": "Runs Redis"}])");
  }

  // The span views `vec`, which lives until distill_on_recurrence returns. An empty optional means
  // the session has no first-turn vector.
  Result<RecurrenceOutcome> run(std::optional<std::vector<float>> vec, float threshold, std::int64_t id = 10) {
    std::optional<std::span<const float>> span;
    if (vec) span = *vec;
    return distill_on_recurrence(store_, config_, "2025-03-01", id, span, threshold, clock_.retry_clock());
  }

  // Gives one value per turn, "pending" for NULL. "10,10" means the seeded marker is untouched,
  // and "pending,pending" means the session was never marked.
  std::string distilled_at(std::int64_t session) {
    return query_one(store_, "SELECT group_concat(COALESCE(distilled_at, 'pending'), ',') FROM session_logs "
                             "WHERE session_id = " + std::to_string(session));
  }
  // Expects exactly one chat request per run, so the fixture tests clear requests between runs.
  std::string sent_conversation() {
    auto reqs = server_.requests(Endpoint::kChat);
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? "" : reqs.back().message("user");
  }
  std::string count(const char* table) { return query_one(store_, std::string("SELECT COUNT(*) FROM ") + table); }

  // server_ is declared first because env_ and config_ are initialised from it in declaration
  // order.
  FakeModelServer server_;
  quorvane::test::ModelEnv env_ = server_.use_for_models();
  LlmConfig config_{server_.base_url(), "sk-test", "m"};
  store::CausalStore store_ = open_store();
  VirtualClock clock_;
};

// Session 10 goes out alone, and session 1, though identical in vector, keeps its marker. Both
// returned items are stored, one as a fact and one as a chunk.
TEST_F(DistillOnRecurrence, WithoutAVectorTheSessionIsDistilledAlone) {
  auto out = run(std::nullopt, 0.6f);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->session_id, 10);
  EXPECT_EQ(out->matched_session, std::nullopt);
  EXPECT_EQ(out->similarity, std::nullopt);
  EXPECT_EQ(out->items.size(), 2u);
  EXPECT_TRUE(out->distilled);
  EXPECT_EQ(sent_conversation(),
            "Session date: 2025-03-01\n\nConversation:\nuser: question 10\nassistant: answer 10\n");
  EXPECT_NE(distilled_at(10), "pending,pending");
  EXPECT_EQ(distilled_at(1), "10,10");
  EXPECT_EQ(count("agent_facts"), "1");
  EXPECT_EQ(count("chunks"), "1");

  // A session without logged turns still sends a request, with no conversation.
  server_.clear_requests();
  // Session 99 has no turns, yet the call still asks the model and reports it distilled.
  auto empty = run(std::nullopt, 0.6f, 99);
  ASSERT_TRUE(empty.ok()) << empty.error().chain();
  EXPECT_TRUE(empty->distilled);
  EXPECT_EQ(sent_conversation(), "Session date: 2025-03-01\n\nConversation:\n");
}

TEST_F(DistillOnRecurrence, NoSimilarSessionLeavesItPending) {
  // [-1,-1] scores -0.707 against [1,0] and [0,1], below 0.6 everywhere. The outcome is the
  // default shape with only session_id set, and no request is sent.
  auto out = run(std::vector<float>{-1, -1}, 0.6f);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(*out, (RecurrenceOutcome{.session_id = 10}));
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 0u);
  EXPECT_EQ(distilled_at(10), "pending,pending");
  EXPECT_EQ(count("chunks"), "0");
  EXPECT_EQ(count("agent_facts"), "0");
}

// A separate store holds no distilled session, so the candidate list is empty and even a threshold
// of 0 finds nothing. config_ and clock_ still come from the fixture.
TEST_F(DistillOnRecurrence, NoDistilledSessionAtAllLeavesItPending) {
  auto store = open_store();
  add_turn(store, {.session_id = 5, .turn_index = 0, .text = "hello", .embedding = std::vector<float>{1, 0}});
  const std::vector<float> vec{1, 0};
  auto out = distill_on_recurrence(store, config_, "2025-03-01", 5, std::span<const float>(vec), 0.0f,
                                   clock_.retry_clock());
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_FALSE(out->distilled);
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 0u);
}

TEST_F(DistillOnRecurrence, ARecurringTopicIsDistilledWithTheLaterOfTiedSessions) {
  // [2,0] has cosine 1 with both [1,0] sessions, since length does not matter. The tie goes to the
  // later one, session 2, whose turns lead the conversation. Session 2 is marked again with a new
  // time, while session 1 keeps 10.
  auto out = run(std::vector<float>{2, 0}, 0.6f);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->matched_session, 2);  // sessions 1 and 2 tie at 1.0
  EXPECT_EQ(out->similarity, 1.0f);
  EXPECT_EQ(out->items.size(), 2u);
  EXPECT_TRUE(out->distilled);
  EXPECT_EQ(sent_conversation(),
            "Session date: 2025-03-01\n\nConversation:\n"
            "user: question 2\nassistant: answer 2\nuser: question 10\nassistant: answer 10\n");
  EXPECT_NE(distilled_at(10), "pending,pending");
  EXPECT_NE(distilled_at(2), "10,10");  // marked again
  EXPECT_EQ(distilled_at(1), "10,10");
  EXPECT_EQ(count("agent_facts"), "1");
}

TEST_F(DistillOnRecurrence, ASimilarityEqualToTheThresholdMatches) {
  // [1,1] is equally close to [1,0] and [0,1]: every session sits exactly at
  // the threshold, and the last row (session 3) wins.
  const float threshold = static_cast<float>(1.0 / std::sqrt(2.0));
  // Every candidate scores exactly 1/sqrt(2) against [1,1], so each ties at the threshold and the
  // last row, session 3, wins.
  auto out = run(std::vector<float>{1, 1}, threshold);
  ASSERT_TRUE(out.ok()) << out.error().chain();
  EXPECT_EQ(out->matched_session, 3);
  EXPECT_EQ(out->similarity, threshold);
  EXPECT_TRUE(out->distilled);

  // One float step above the threshold, nothing matches. Session 11 has no turns and is used
  // because session 10 was just distilled.
  auto above = run(std::vector<float>{1, 1}, std::nextafter(threshold, 1.0f), 11);
  ASSERT_TRUE(above.ok());
  EXPECT_FALSE(above->distilled);
}

TEST_F(DistillOnRecurrence, AFailingModelCallStoresAndMarksNothing) {
  // Three chat requests show the call is attempted three times before the 500 is returned. No
  // items are stored, and neither session 10 nor the matched session 2 is marked.
  server_.fail_always(Endpoint::kChat, Fault::status_code(500));
  auto out = run(std::vector<float>{1, 0}, 0.6f);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().what(), "LLM API returned status 500 Internal Server Error");
  EXPECT_EQ(server_.request_count(Endpoint::kChat), 3u);
  EXPECT_EQ(distilled_at(10), "pending,pending");
  EXPECT_EQ(distilled_at(2), "10,10");
  EXPECT_EQ(count("chunks"), "0");
  EXPECT_EQ(count("agent_facts"), "0");
}

}  // namespace
}  // namespace quorvane::distill
