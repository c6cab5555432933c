/*
 * Tests the two follow-up passes and the scorer they share. The scorer is checked against a table
 * of verdicts, options taken and polarities. The resolution pass runs against ledger rows inserted
 * by raw SQL. The contradiction pass runs against edges seeded with vectors of exactly known
 * cosines. SQLite triggers act as a second writer or a failing write, firing inside the pass's own
 * updates, so the mid-pass cases are reproducible. Times the passes write read back as
 * kRecordNowText.
 */
#include "core/memory/decision_followups.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory/record_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::EdgeSpec;
using ::quorvane::test::exec_sql;
using ::quorvane::test::insert_edge;
using test::kRecordNow;
using test::kRecordNowText;
using test::RecordMemory;
using Rows = std::vector<std::string>;

// Both passes match this text byte for byte, so ledger rows that differ only in case or by a
// trailing blank must be left alone.
constexpr std::string_view kDecision = "use a connection pool";

// Each verdict is tried with each option taken. Under prefer_b, taking b with a positive outcome
// is right, and so is taking a with a negative one. A no_difference verdict, or a polarity other
// than positive and negative, gives nullopt.
TEST(PredictionCorrect, ScoresByVerdictOptionAndPolarity) {
  struct Case {
    const char* verdict;
    const char* chosen;
    const char* polarity;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"prefer_a", "a", "positive", 1}, {"prefer_a", "a", "negative", 0}, {"prefer_a", "b", "negative", 1},
      {"prefer_a", "b", "positive", 0}, {"prefer_b", "b", "positive", 1}, {"prefer_b", "a", "negative", 1},
      {"prefer_b", "a", "positive", 0}, {"no_difference", "a", "positive", std::nullopt},
      {"prefer_a", "a", "mixed", std::nullopt}, {"prefer_a", "a", "neutral", std::nullopt},
  };
  // The streamed triple names the failing case in the test output.
  for (const Case& c : cases) {
    EXPECT_EQ(prediction_correct(c.verdict, c.chosen, c.polarity), c.want)
        << c.verdict << " " << c.chosen << " " << c.polarity;
  }
}

// A resolved row gets resolved_at 50 so it can be told apart from one this pass stamps; texts are
// formatted straight into the SQL, so they must hold no single quote.
void add_prediction(const store::CausalStore& s, std::string_view a, std::string_view b, std::string_view verdict,
                    bool resolved = false) {
  exec_sql(s, fmt::format("INSERT INTO pending_predictions (created_at, option_a, option_b, task_tag, verdict, "
                          "method, confidence, resolved_at) VALUES (100, '{}', '{}', 'db', '{}', 'contrastive', "
                          "0.7, {})",
                          a, b, verdict, resolved ? "50" : "NULL"));
}

TEST(ResolvePendingPredictions, ResolvesExactMatchesOnly) {
  RecordMemory m;
  add_prediction(m.store(), kDecision, "use a fresh connection per call", "prefer_a");  // 1: option a taken
  add_prediction(m.store(), "cache nothing", kDecision, "prefer_a");                   // 2: option b taken
  add_prediction(m.store(), kDecision, "x", "no_difference");                          // 3: not scorable
  add_prediction(m.store(), "Use a connection pool", "x", "prefer_a");                 // 4: other case
  add_prediction(m.store(), "use a connection pool ", "x", "prefer_a");                // 5: trailing blank
  add_prediction(m.store(), kDecision, "x", "prefer_a", /*resolved=*/true);            // 6: already resolved

  // Rows 1 to 3 match, and row 3 is resolved too, with a NULL score, so three are counted. With a
  // negative outcome, row 1 took the preferred a and scores 0; row 2 took b, the other option, and
  // scores 1.
  EXPECT_EQ(resolve_pending_predictions(m.store(), kDecision, "negative"), 3u);
  EXPECT_EQ(m.rows("SELECT id, resolved_at, resolved_option, actual_polarity, correct FROM pending_predictions "
                   "ORDER BY id"),
            (Rows{"1|" + kRecordNowText + "|a|negative|0", "2|" + kRecordNowText + "|b|negative|1", "3|" + kRecordNowText + "|a|negative|NULL",
                  "4|NULL|NULL|NULL|NULL", "5|NULL|NULL|NULL|NULL", "6|50|NULL|NULL|NULL"}));
  // Resolved rows are never matched again.
  EXPECT_EQ(resolve_pending_predictions(m.store(), kDecision, "positive"), 0u);
}

// After the pass updates row 1, the trigger resolves row 2 at time 7, so the pass's later update
// of row 2 finds nothing to change.
TEST(ResolvePendingPredictions, CountsOnlyRowsItsUpdateChanged) {
  RecordMemory m;
  for (int i = 0; i < 3; ++i) add_prediction(m.store(), kDecision, "x", "prefer_a");
  // Another caller resolves prediction 2 between this pass's read and its update.
  exec_sql(m.store(),
           "CREATE TRIGGER other_resolver AFTER UPDATE OF resolved_at ON pending_predictions WHEN NEW.id = 1 BEGIN "
           "UPDATE pending_predictions SET resolved_at = 7, resolved_option = 'b', actual_polarity = 'neutral' "
           "WHERE id = 2; END");
  // Only rows 1 and 3 count; row 2 keeps the trigger's time and option and a NULL score, so the
  // pass did not overwrite it.
  EXPECT_EQ(resolve_pending_predictions(m.store(), kDecision, "positive"), 2u);
  EXPECT_EQ(m.rows("SELECT id, resolved_at, resolved_option, correct FROM pending_predictions ORDER BY id"),
            (Rows{"1|" + kRecordNowText + "|a|1", "2|7|b|NULL", "3|" + kRecordNowText + "|a|1"}));
}

// The BEFORE UPDATE trigger aborts the update of row 2, which ends the pass: row 1 stays resolved
// and row 3 is never tried.
TEST(ResolvePendingPredictions, FailureHalfWayReportsTheCountReached) {
  RecordMemory m;
  for (int i = 0; i < 3; ++i) add_prediction(m.store(), kDecision, "x", "prefer_b");
  exec_sql(m.store(),
           "CREATE TRIGGER refuse_second BEFORE UPDATE ON pending_predictions WHEN OLD.id = 2 BEGIN "
           "SELECT RAISE(ABORT, 'ledger locked'); END");
  // Under prefer_b, taking option a with a positive outcome scores 0 for row 1.
  EXPECT_EQ(resolve_pending_predictions(m.store(), kDecision, "positive"), 1u);
  EXPECT_EQ(m.rows("SELECT id, resolved_at, correct FROM pending_predictions ORDER BY id"),
            (Rows{"1|" + kRecordNowText + "|0", "2|NULL|NULL", "3|NULL|NULL"}));
}

// Vectors with exact cosines to kNew: 0.9 (9/10), 0.85 (17/20) and 0.8 (4/5).
const std::vector<float> kNew = {1, 0, 0, 0, 0};
// The norm is sqrt(81 + 9 + 9 + 1) = 10, and kNew has norm 1, so the cosine is 9/10.
const std::vector<float> kCos090 = {9, 3, 3, 1, 0};
// The norm is sqrt(289 + 81 + 25 + 4 + 1) = 20, so the cosine is 17/20, exactly the bar, and the
// edge must still be closed.
const std::vector<float> kCos085 = {17, 9, 5, 2, 1};
// The norm is 5, so the cosine is 4/5, below the bar.
const std::vector<float> kCos080 = {4, 3, 0, 0, 0};

// Each edge gets its own chunk ids d{n} and o{n}, so edges share no chunks even when their texts
// are equal.
class ContradictionPass : public ::testing::Test {
 protected:
  // A nullopt polarity leaves the outcome to be judged by its signal words; an empty vector stores
  // no embedding at all.
  std::int64_t edge(std::string decision, std::string outcome, std::optional<std::string> polarity,
                    const std::vector<float>& vector) {
    const int n = next_++;
    EdgeSpec spec{.from_id = fmt::format("d{}", n), .from_text = std::move(decision), .to_id = fmt::format("o{}", n),
                  .to_text = std::move(outcome)};
    spec.outcome_polarity = std::move(polarity);
    const std::int64_t id = insert_edge(m_.store(), spec);
    if (!vector.empty()) {
      EXPECT_TRUE(m_.store().upsert_edge_embedding(id, "shared", vector).ok());
    }
    return id;
  }
  // The ids of edges still open (valid_to NULL), as strings in id order.
  Rows live_ids() { return m_.rows("SELECT id FROM causal_edges WHERE valid_to IS NULL ORDER BY id"); }

  RecordMemory m_;
  int next_ = 1;
};

TEST_F(ContradictionPass, NewSuccessRetiresCloseFailuresOfOtherDecisions) {
  // A vector of 10 bytes comes first: it is skipped and the pass goes on.
  const auto bad = edge("log every query", "disk filled up", "negative", {});
  exec_sql(m_.store(), fmt::format("INSERT INTO edge_embeddings (edge_id, model, vector, created_at) "
                                   "VALUES ({}, 'shared', x'00112233445566778899', 0)",
                                   bad));
  const auto at090 = edge("open a connection per request", "latency spiked", "negative", kCos090);
  const auto at085 = edge("open connections lazily", "pool exhausted", "negative", kCos085);
  const auto at080 = edge("share one connection", "requests queued", "negative", kCos080);
  // With no polarity stored, the failure word in the outcome text marks it negative.
  const auto failed_words = edge("reconnect on every call", "the service failed under load", std::nullopt, kCos090);
  // With no polarity stored and no failure word, the edge stays live.
  const auto no_signal = edge("reconnect on idle", "traffic moved", std::nullopt, kCos090);
  // A stored polarity other than negative is rejected by the cheap test before any vector is read.
  const auto mixed = edge("tune the driver", "a crash and a speed-up", "mixed", kCos090);
  // An edge of the same decision text is excluded by the scan.
  const auto same_text = edge(std::string(kDecision), "deadlock", "negative", kCos090);
  // A vector of 3 dimensions against the 5 of kNew is skipped.
  const auto other_dim = edge("pool per thread", "memory blew up", "negative", {1, 0, 0});
  // A zero norm gives cosine 0, which never reaches the bar.
  const auto zero = edge("pool per core", "fatal error", "negative", {0, 0, 0, 0, 0});

  // Only a success contradicts.
  for (const char* polarity : {"neutral", "negative", "mixed"}) {
    EXPECT_EQ(retire_contradicted_edges(m_.store(), kDecision, polarity, kNew), 0u) << polarity;
  }
  // Ten edges were inserted, and none were closed by the three non-positive calls.
  EXPECT_EQ(live_ids().size(), 10u);

  // Three edges close: at090, at085 (exactly at the bar) and failed_words.
  EXPECT_EQ(retire_contradicted_edges(m_.store(), kDecision, "positive", kNew), 3u);
  Rows want;
  for (auto id : {bad, at080, no_signal, mixed, same_text, other_dim, zero}) want.push_back(std::to_string(id));
  EXPECT_EQ(live_ids(), want);
  // The closed edges carry the pass's time as valid_to.
  EXPECT_EQ(m_.rows(fmt::format("SELECT valid_to FROM causal_edges WHERE id IN ({}, {}, {})", at090, at085,
                                failed_words)),
            (Rows{kRecordNowText, kRecordNowText, kRecordNowText}));
}

// Whichever edge the pass closes first, the trigger then closes the other at time 5, so the pass's
// second close changes no row and the count is 1.
TEST_F(ContradictionPass, LeavesAnEdgeClosedMeanwhileAsItIs) {
  const auto first = edge("a", "timeout", "negative", kCos090);
  const auto second = edge("b", "timeout", "negative", kCos090);
  // Whichever is closed first, someone else closes the other at time 5 right after.
  exec_sql(m_.store(), fmt::format("CREATE TRIGGER other_closer AFTER UPDATE OF valid_to ON causal_edges "
                                   "WHEN NEW.id IN ({0}, {1}) AND NEW.valid_to = {2} BEGIN "
                                   "UPDATE causal_edges SET valid_to = 5 WHERE id IN ({0}, {1}) AND valid_to IS NULL; "
                                   "END",
                                   first, second, kRecordNow));
  EXPECT_EQ(retire_contradicted_edges(m_.store(), kDecision, "positive", kNew), 1u);
  Rows closed = m_.rows(fmt::format("SELECT valid_to FROM causal_edges WHERE id IN ({}, {}) ORDER BY valid_to",
                                    first, second));
  // Ordered by valid_to, the trigger's 5 comes before the pass's time.
  EXPECT_EQ(closed, (Rows{"5", kRecordNowText}));
}

}  // namespace
}  // namespace quorvane::memory
