// Decay, access boost and budgeted collection, with the numbers the stage
// is defined by. Decay multiplies the stored confidence by the factor of
// the whole age on every run, and the boost caps at boost_cap even for an
// edge that was above it: both are kept as designed.
#include "core/consolidate/decay_gc.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "tests/support/consolidation_fixture.h"
#include "tests/support/store_fixture.h"

namespace quorvane::consolidate {
namespace {

using test::exec_sql;
using test::query_one;

// Fixed clock for every case: ages and idle times below are offsets back from it, and a collected
// edge is recognised by valid_to being exactly this value.
constexpr std::int64_t kNow = 1'741'944'600;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// Each test starts with a fresh in-memory store; the table-driven tests call SetUp again per case
// so that no case sees another case's rows.
class DecayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = store::CausalStore::open_in_memory();
    ASSERT_TRUE(s.ok());
    store_ = *s;
  }
  // An edge discovered `age` seconds before kNow, accessed `idle` seconds before it.
  std::int64_t add_edge(double confidence, std::string origin, std::int64_t age,
                        std::optional<std::int64_t> idle = std::nullopt) {
    // next_ gives every edge its own decision and outcome ids and texts; it keeps counting across
    // SetUp calls, which only affects the names.
    const std::int64_t id = test::insert_edge(
        store_, {.from_id = fmt::format("d{}", next_), .from_text = fmt::format("decision {}", next_),
                 .to_id = fmt::format("o{}", next_), .to_text = "noted", .confidence = confidence,
                 .event_time = kNow - age, .discovered_by = std::move(origin)});
    ++next_;
    // The access time is set afterwards with raw SQL; without `idle` the column stays as
    // insert_edge wrote it.
    if (idle) exec_sql(store_, fmt::format("UPDATE causal_edges SET last_accessed_at = {} WHERE id = {}", kNow - *idle, id));
    return id;
  }
  double confidence(std::int64_t id) {
    return std::stod(query_one(store_, fmt::format("SELECT confidence FROM causal_edges WHERE id = {}", id)));
  }
  bool closed(std::int64_t id) {
    // An edge counts as closed only when valid_to equals kNow, the `now` passed to decay_and_gc by
    // run.
    return query_one(store_, fmt::format("SELECT valid_to FROM causal_edges WHERE id = {}", id)) == std::to_string(kNow);
  }
  SleepReport run(const std::set<std::int64_t>& protected_ids = {}, bool dry_run = false,
                  const ConsolidationConfig& config = {}) {
    SleepReport report;
    // The default ConsolidationConfig is used unless a caller passes one; a failed status fails
    // the test with its error chain, but the partly filled report is still returned.
    const Status s = decay_and_gc(store_, config, dry_run, kNow, protected_ids, report);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().chain());
    return report;
  }

  // Replaced by SetUp before each test body runs.
  store::CausalStore store_ = *store::CausalStore::open_in_memory();
  int next_ = 1;
};

// The cases pin the default config: daily_decay 0.99 for other origins, a 168-hour half-life for
// temporal, 2160 hours for llm_inferred and user_feedback, a protected edge's age halved, a boost
// of 0.05 capped at 0.95 within 7 days, and floors of 0.2 (0.1 when protected) after 168 idle
// hours, with 167 hours of age still too young.
TEST_F(DecayTest, OneEdgeAtATime) {
  struct Case {
    const char* name;
    double confidence;
    std::string origin;
    std::int64_t age;
    std::optional<std::int64_t> idle;
    bool is_protected;
    double expected;
    std::uint64_t decayed, boosted, collected;
  } cases[] = {
      {"23 hours: untouched", 0.5, "rule", 23 * kHour, {}, false, 0.5, 0, 0, 0},
      {"one day", 0.5, "rule", kDay, {}, false, 0.5 * 0.99, 1, 0, 0},
      {"temporal week", 0.8, "temporal", 7 * kDay, {}, false, 0.4, 1, 0, 0},
      {"temporal week, protected", 0.8, "temporal", 7 * kDay, {}, true, 0.8 * std::pow(2.0, -0.5), 1, 0, 0},
      {"rule ten days", 0.5, "rule", 10 * kDay, {}, false, 0.5 * std::pow(0.99, 10), 1, 0, 0},
      {"llm half-life", 0.8, "llm_inferred", 90 * kDay, {}, false, 0.4, 1, 0, 0},
      {"accessed exactly a week ago", 0.5, "rule", kHour, 7 * kDay, false, 0.55, 0, 1, 0},
      {"boost lowers to the cap", 0.99, "rule", kHour, 0, false, 0.95, 0, 1, 0},
      {"boosted and still a candidate", 0.1, "rule", 30 * kDay, 168 * kHour, false,
       0.1 * std::pow(0.99, 30) + 0.05, 1, 1, 1},
      {"boosted, not idle enough", 0.1, "rule", 30 * kDay, 167 * kHour, false, 0.1 * std::pow(0.99, 30) + 0.05, 1, 1,
       0},
      {"user feedback is never collected", 0.01, "user_feedback", 365 * kDay, {}, false,
       0.01 * std::pow(2.0, -24.0 * 365 / 2160), 1, 0, 0},
      {"young weak edge is not collected", 0.05, "rule", 167 * kHour, {}, false, 0.05 * std::pow(0.99, 167.0 / 24), 1,
       0, 0},
      {"protected floor 0.1", 0.15, "rule", 30 * kDay, {}, true, 0.15 * std::pow(0.99, 15), 1, 0, 0},
      {"unprotected floor 0.2", 0.15, "rule", 30 * kDay, {}, false, 0.15 * std::pow(0.99, 30), 1, 0, 1},
  };
  // Example, "boosted and still a candidate": 0.1 x 0.99^30 ≈ 0.074, plus 0.05 ≈ 0.124, is under
  // the 0.2 floor, and 168 idle hours is enough, so the edge is closed holding that boosted value;
  // at 167 idle hours it stays live.
  for (const Case& c : cases) {
    SetUp();
    const std::int64_t id = add_edge(c.confidence, c.origin, c.age, c.idle);
    const SleepReport r = run(c.is_protected ? std::set<std::int64_t>{id} : std::set<std::int64_t>{});
    EXPECT_NEAR(confidence(id), c.expected, 1e-12) << c.name;
    EXPECT_EQ(r.decayed, c.decayed) << c.name;
    EXPECT_EQ(r.access_boosted, c.boosted) << c.name;
    EXPECT_EQ(r.gc_invalidated, c.collected) << c.name;
    // A collected edge must be closed, and every other edge must stay live.
    EXPECT_EQ(closed(id), c.collected == 1) << c.name;
  }
}


// The budget is max(floor(0.2 x live), 50): 1000 live edges allow 200 of 300 candidates and defer
// 100; 100 live edges allow 50, so 60 candidates defer 10 and all 40 of the last case are
// collected.
TEST_F(DecayTest, CollectionBudget) {
  struct Case {
    int live, candidates;
    std::uint64_t collected, deferred;
  } cases[] = {{1000, 300, 200, 100}, {100, 60, 50, 10}, {100, 40, 40, 0}};
  for (const Case& c : cases) {
    SetUp();
    // Candidates get rising confidences in falling id order, so the
    // lowest-confidence ones are the highest ids.
    exec_sql(store_, fmt::format(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                         "INSERT INTO chunks (id, text, created_at) SELECT 'c' || i, 'text ' || i, 0 FROM n; "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                         "INSERT INTO causal_edges (id, from_id, to_id, relation, confidence, discovered_by, "
                         "event_time, discovered_at) SELECT i, 'c' || i, 'c' || i, 'caused', "
                         "CASE WHEN i <= {1} THEN 0.1 - i * 0.0001 ELSE 0.9 END, 'rule', {2}, {2} FROM n;",
                         c.live, c.candidates, kNow - 30 * kDay));
    // Every edge is 30 days old, so candidates decay to about 0.074 and fall under the 0.2 floor,
    // while the 0.9 edges decay to about 0.67 and are never candidates.
    const SleepReport r = run();
    EXPECT_EQ(r.gc_invalidated, c.collected);
    EXPECT_EQ(r.gc_deferred, c.deferred);
    // The collected ones are the highest candidate ids; the deferred keep their decayed confidence.
    EXPECT_EQ(query_one(store_, "SELECT count(*) FROM causal_edges WHERE valid_to IS NOT NULL"),
              std::to_string(c.collected));
    // The highest ids are collected: with 300 candidates and 200 collected, the lowest closed id
    // is 300 - 200 + 1 = 101.
    EXPECT_EQ(query_one(store_, fmt::format("SELECT min(id) FROM causal_edges WHERE valid_to IS NOT NULL")),
              std::to_string(c.candidates - c.collected + 1));
    if (c.deferred > 0) {
      // Edge 1 is the strongest candidate, so it is always among the deferred; it keeps its 30-day
      // decay but stays live.
      EXPECT_NEAR(confidence(1), (0.1 - 0.0001) * std::pow(0.99, 30), 1e-12);
    }
  }
}

// Facts decay by a 2160-hour half-life from updated_at: 0.21 over 200 hours becomes ≈0.1969 and is
// collected; 0.2 over 100 hours becomes ≈0.1937 but is too young to collect; the 23-hour fact is
// untouched and not counted.
TEST_F(DecayTest, Facts) {
  exec_sql(store_, fmt::format("INSERT INTO agent_facts (id, key, value, confidence, created_at, updated_at) VALUES "
                               "(1, 'a', 'old weak', 0.21, 0, {}), (2, 'b', 'younger weak', 0.2, 0, {}), "
                               "(3, 'c', 'fresh', 0.2, 0, {}), (4, 'd', 'strong', 0.9, 0, {})",
                               kNow - 200 * kHour, kNow - 100 * kHour, kNow - 23 * kHour, kNow - 400 * kDay));
  const SleepReport r = run();
  EXPECT_EQ(r.facts_decayed, 3u);
  EXPECT_EQ(r.facts_gc, 2u);  // 0.9 decays below the floor in 400 days
  auto fact = [&](int id) {
    return query_one(store_, fmt::format("SELECT printf('%.4f', confidence) || ' ' || (valid_to IS NOT NULL) "
                                         "FROM agent_facts WHERE id = {}",
                                         id));
  };
  EXPECT_EQ(fact(1), "0.1969 1");
  EXPECT_EQ(fact(2), "0.1937 0");
  EXPECT_EQ(fact(3), "0.2000 0");
  EXPECT_EQ(fact(4), fmt::format("{:.4f} 1", 0.9 * std::pow(2.0, -24.0 * 400 / 2160)));
}

TEST_F(DecayTest, EveryRunDecaysByTheWholeAgeAgain) {
  const std::int64_t id = add_edge(0.5, "rule", 10 * kDay);
  run();
  SleepReport report;
  // The second run is one day later and applies the factor of the whole 11-day age to the already
  // decayed value, so the 10-day and 11-day factors multiply.
  ASSERT_TRUE(decay_and_gc(store_, {}, false, kNow + kDay, {}, report).ok());
  EXPECT_NEAR(confidence(id), 0.5 * std::pow(0.99, 10) * std::pow(0.99, 11), 1e-12);
}

// The edges give one collection (0.15 over 30 days ≈ 0.111), one boost (just accessed and under a
// day old, so not decayed) and two decays. The 200-hour fact is collected and the 50-hour one only
// decays. The dry run must report the same counts while every table digest stays unchanged.
TEST_F(DecayTest, DryRunCountsWithoutWriting) {
  add_edge(0.15, "rule", 30 * kDay);
  add_edge(0.5, "rule", kHour, 0);
  add_edge(0.8, "temporal", 7 * kDay);
  exec_sql(store_, fmt::format("INSERT INTO agent_facts (key, value, confidence, created_at, updated_at) VALUES "
                               "('a', 'b', 0.21, 0, {}), ('c', 'd', 0.5, 0, {})",
                               kNow - 200 * kHour, kNow - 50 * kHour));
  const auto before = test::table_digests(store_);
  const SleepReport dry = run({}, true);
  EXPECT_EQ(test::table_digests(store_).value(), before.value());
  const SleepReport real = run({}, false);
  EXPECT_EQ(dry.decayed, real.decayed);
  EXPECT_EQ(dry.access_boosted, real.access_boosted);
  EXPECT_EQ(dry.gc_invalidated, real.gc_invalidated);
  EXPECT_EQ(dry.facts_decayed, real.facts_decayed);
  EXPECT_EQ(dry.facts_gc, real.facts_gc);
  EXPECT_EQ(real.decayed, 2u);
  EXPECT_EQ(real.gc_invalidated, 1u);
  EXPECT_EQ(real.facts_gc, 1u);
}

// 0 live rows give the minimum of 50; 1004 x 0.2 = 200.8 floors to 200; a negative fraction counts
// as 0, so the minimum applies again.
TEST(DecayBudgetTest, Budget) {
  ConsolidationConfig config;
  EXPECT_EQ(gc_budget(config, 0), 50u);
  EXPECT_EQ(gc_budget(config, 1000), 200u);
  EXPECT_EQ(gc_budget(config, 1004), 200u);
  config.gc_budget_fraction = -1.0;
  EXPECT_EQ(gc_budget(config, 1000), 50u);
}

}  // namespace
}  // namespace quorvane::consolidate
