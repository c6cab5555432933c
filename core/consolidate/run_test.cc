// The consolidation run end to end on the fixture memory and on small
// stores: its report, its progress lines, the diversity gate, the dry run
// and what a failing stage leaves behind.
#include "core/consolidate/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/consolidate/diversity.h"
#include "core/util/clock.h"
#include "tests/support/consolidation_fixture.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::consolidate {
namespace {

using test::kConsolidationNow;

// Holds the store clock at the fixture's now, so meta edges written by a run
// carry that time too.
class RunTest : public ::testing::Test {
 protected:
  // Meta edges written during a run take this clock's time, so the fixture test can count them by
  // discovered_at.
  void SetUp() override { set_fixed_now_for_testing(kConsolidationNow); }
  void TearDown() override { set_fixed_now_for_testing(0); }

  // No language model unless a test sets one up: stage 1.7 does nothing.
  static test::ModelEnv models_off() {
    // A config path that doesn't exist, plus no key variables, leaves LlmConfig::from_env without
    // a model.
    test::ModelEnv env;
    env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
    for (const char* name : {"QUORVANE_LLM_API", "QUORVANE_LLM_KEY", "DEEPSEEK_API_KEY"}) env.unset(name);
    return env;
  }
  // Initialized before each test body, so a test that wants a model must set up its own
  // environment after this.
  test::ModelEnv models_off_ = models_off();

  store::CausalStore fixture_store(const std::string& name) {
    // Each caller names its own database file inside the temporary directory.
    auto store = store::CausalStore::open(dir_.file(name));
    EXPECT_TRUE(store.ok());
    EXPECT_TRUE(test::seed_consolidation_fixture(*store).ok());
    return *store;
  }

  struct Run {
    Result<SleepReport> report;
    std::string progress;
  };
  // Uses the ProgressFn overload, so progress lines are collected here in order instead of
  // reaching stderr.
  static Run run(const store::CausalStore& store, const ConsolidationConfig& config, bool dry_run) {
    std::string lines;
    auto report = run_consolidation(store, config, dry_run, kConsolidationNow, [&](std::string_view l) { lines += l; });
    return {std::move(report), std::move(lines)};
  }

  test::TempDir dir_;
};

TEST_F(RunTest, FixtureReportAndProgressLines) {
  store::CausalStore store = fixture_store("f.db");
  Run r = run(store, ConsolidationConfig{}, false);
  ASSERT_TRUE(r.report.ok()) << r.report.error().chain();
  EXPECT_EQ(r.progress,
            "[consolidate] stage 0 done (diversity 0.96)\n"
            "[consolidate] stage 1 done (24 edges scored)\n"
            "[consolidate] stage 1.5 done (3 q-updates)\n"
            "[consolidate] stage 1.7 done (supersessions resolved)\n"
            "[consolidate] stage 2a done (2 merged)\n"
            "[consolidate] stage 2b done (mining: MineReport { similar_to: 2, repeated: 2, contradicts: 0, "
            "refines: 2, skipped_self: 1, skipped_short: 4, capped: 0, confounded: 4, simpson: 0 })\n"
            "[consolidate] stage 3 done (21 decayed, 2 gc)\n"
            "[consolidate] stage 4 done (1 rem transfers)\n"
            "[consolidate] stage 5 done (1 skewed tags, 1 low-variance patterns, 9 flagged)\n");

  const SleepReport& s = *r.report;
  EXPECT_FALSE(s.drift.has_value());
  ASSERT_EQ(s.skews.size(), 1u);
  // All six deploy-tagged edges lean one way (share 1.0), matching the six polarity_skew rows
  // checked below.
  EXPECT_EQ(s.skews[0].task_tag, "deploy");
  EXPECT_EQ(s.skews[0].counted, 6u);
  EXPECT_EQ(s.skews[0].share, 1.0);
  EXPECT_TRUE(s.skews[0].positive_dominant);
  ASSERT_EQ(s.repeats.size(), 1u);
  // Three edges repeat one decision with low variance, matching the three low_variance rows below;
  // six plus three make the 9 flagged.
  EXPECT_EQ(s.repeats[0].decision, "run unit tests before merge");
  EXPECT_EQ(s.repeats[0].count, 3u);
  EXPECT_EQ(s.flagged, 9u);

  // Edges 14 and 15 are duplicates of one another; 15 is closed in stage 2a
  // only after scoring, so both appear.
  ASSERT_EQ(s.replay.size(), 20u);
  std::vector<std::int64_t> order;
  for (const ReplayItem& item : s.replay) order.push_back(item.edge_id);
  // Sorted by descending priority, then ascending id. Edges 1, 3 and 2 lead, and they are the
  // three rows later found touched by stage 4.
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 3, 2, 14, 15, 20, 4, 8, 18, 5, 6, 7, 21, 22, 9, 10, 11, 12, 13, 23}));
  EXPECT_EQ(s.replay[0].decision_text, "wrap login call in exponential backoff retry loop");
  // 0.5 base + 0.5 failed + 0.3 user feedback + 0.2 contradicted = 1.5.
  EXPECT_DOUBLE_EQ(s.replay[0].priority, 1.5);
  EXPECT_EQ(s.replay[0].reasons,
            (std::vector<std::string>{"base confidence 0.50", "outcome failed (+0.5)", "user feedback (+0.3)",
                                      "contradicted elsewhere (+0.2)", "replay-protected (half decay, lenient GC)"}));
  // Edge 2: 0.7 + 0.2 + 0.2 = 1.1.
  EXPECT_EQ(s.replay[2].reasons,
            (std::vector<std::string>{"base confidence 0.70", "contradicted elsewhere (+0.2)",
                                      "recently accessed (+0.2)", "replay-protected (half decay, lenient GC)"}));
  // Edge 18 reaches 0.01 + 0.5 + 0.3 = 0.81 without being protected, while 1.0 is protected in the
  // replay tests, so the default replay threshold lies between them.
  EXPECT_EQ(s.replay[8].reasons,
            (std::vector<std::string>{"base confidence 0.01", "outcome failed (+0.5)", "user feedback (+0.3)"}));

  EXPECT_EQ(s.replay_protected, 3u);
  EXPECT_EQ(s.merged, 2u);
  EXPECT_EQ(s.mining, (MineReport{.similar_to = 2, .repeated = 2, .refines = 2, .skipped_self = 1,
                                  .skipped_short = 4, .confounded = 4}));
  EXPECT_EQ(s.decayed, 21u);
  EXPECT_EQ(s.access_boosted, 2u);
  EXPECT_EQ(s.gc_invalidated, 2u);
  EXPECT_EQ(s.gc_deferred, 0u);
  EXPECT_EQ(s.facts_decayed, 4u);
  EXPECT_EQ(s.facts_gc, 1u);
  EXPECT_EQ(s.transfers, 1u);
  EXPECT_EQ(s.q_updates, 3u);
  EXPECT_EQ(s.supersessions, 0u);
  EXPECT_NEAR(s.diversity, 0.96, 0.005);
  EXPECT_FALSE(s.skipped);
  EXPECT_FALSE(s.dry_run);

  // What the stages left in the database.
  auto q = [&](const std::string& sql) { return test::query_one(store, sql); };
  // Closing an edge sets valid_to and keeps the row, so merged and collected edges still show up
  // here.
  EXPECT_EQ(q("SELECT group_concat(id) FROM (SELECT id FROM causal_edges WHERE valid_to IS NOT NULL ORDER BY id)"), "15,16,17,20,24");
  // Stage 4 set last_accessed_at to now only on the protected edges.
  EXPECT_EQ(q("SELECT group_concat(id) FROM (SELECT id FROM causal_edges WHERE last_accessed_at = 1741944600 ORDER BY id)"), "1,2,3");
  EXPECT_EQ(q("SELECT count(*) FROM causal_edges WHERE bias_flag = 'polarity_skew:deploy'"), "6");
  EXPECT_EQ(q("SELECT count(*) FROM causal_edges WHERE bias_flag = 'low_variance:run unit tests before merge'"), "3");
  EXPECT_EQ(q("SELECT pattern FROM meta_causal_edges WHERE id = 7"),
            "cross-domain transfer: \"wrap login call in exponential backoff retry loop\" ↔ \"wrap query call in "
            "exponential backoff retry loop\" (相似模式跨任务迁移)");
  EXPECT_EQ(q("SELECT count(*) FROM meta_causal_edges WHERE discovered_at = 1741944600"), "7");
  EXPECT_EQ(q("SELECT id FROM agent_facts WHERE valid_to IS NOT NULL"), "2");
  // Stage 1.5 moved chunk d1's q-value away from 0.5.
  EXPECT_NE(q("SELECT q_value FROM chunks WHERE id = 'd1'"), "0.5");
}

TEST_F(RunTest, DryRunWritesNothingAndCountsLikeARealRunOnACopy) {
  {
    // The scope runs a truncating checkpoint, which moves the write-ahead log into f.db, and then
    // closes the seeding store. Copying that one file therefore copies all the seeded data.
    store::CausalStore seeded = fixture_store("f.db");
    auto c = seeded.conn();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->get().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  }
  std::filesystem::copy_file(dir_.file("f.db"), dir_.file("copy.db"));
  auto original = store::CausalStore::open(dir_.file("f.db"));
  auto copy = store::CausalStore::open(dir_.file("copy.db"));
  ASSERT_TRUE(original.ok() && copy.ok());
  // The table digests taken before and after the dry run must match.
  auto before = test::table_digests(*original);
  ASSERT_TRUE(before.ok());

  Run dry = run(*original, ConsolidationConfig{}, true);
  ASSERT_TRUE(dry.report.ok()) << dry.report.error().chain();
  auto after = test::table_digests(*original);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);

  // The real run goes on the byte-identical copy, so each count the dry run predicts can be
  // compared with what the real run does.
  Run real = run(*copy, ConsolidationConfig{}, false);
  ASSERT_TRUE(real.report.ok());
  const SleepReport& d = *dry.report;
  const SleepReport& w = *real.report;
  EXPECT_TRUE(d.dry_run);
  EXPECT_EQ(d.diversity, w.diversity);
  EXPECT_EQ(d.merged, w.merged);
  EXPECT_EQ(d.mining, w.mining);
  EXPECT_EQ(d.decayed, w.decayed);
  EXPECT_EQ(d.access_boosted, w.access_boosted);
  EXPECT_EQ(d.gc_invalidated, w.gc_invalidated);
  EXPECT_EQ(d.gc_deferred, w.gc_deferred);
  EXPECT_EQ(d.facts_decayed, w.facts_decayed);
  EXPECT_EQ(d.facts_gc, w.facts_gc);
  EXPECT_EQ(d.transfers, w.transfers);
  EXPECT_EQ(d.q_updates, w.q_updates);
  EXPECT_EQ(d.supersessions, w.supersessions);
  EXPECT_EQ(d.skews.size(), w.skews.size());
  EXPECT_EQ(d.repeats.size(), w.repeats.size());
  EXPECT_EQ(d.replay.size(), w.replay.size());
  // Only the two writes of their own are 0 in a dry run.
  EXPECT_EQ(d.replay_protected, 0u);
  EXPECT_EQ(d.flagged, 0u);
  EXPECT_EQ(w.replay_protected, 3u);
  EXPECT_EQ(w.flagged, 9u);
}

TEST_F(RunTest, EmptyDatabase) {
  auto store = store::CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  ConsolidationConfig gated;
  gated.min_diversity = 0.4;
  // An empty store has diversity 0.0, which is below 0.4, so only the stage 0 line appears.
  Run skipped = run(*store, gated, false);
  ASSERT_TRUE(skipped.report.ok());
  EXPECT_TRUE(skipped.report->skipped);
  EXPECT_EQ(skipped.report->diversity, 0.0);
  EXPECT_EQ(skipped.progress, "[consolidate] stage 0 done (diversity 0.00)\n");

  // The default config does not skip at diversity 0.0, so its min_diversity is not above 0, and
  // every stage runs over no rows.
  Run full = run(*store, ConsolidationConfig{}, false);
  ASSERT_TRUE(full.report.ok());
  EXPECT_FALSE(full.report->skipped);
  EXPECT_EQ(full.progress,
            "[consolidate] stage 0 done (diversity 0.00)\n"
            "[consolidate] stage 1 done (0 edges scored)\n"
            "[consolidate] stage 1.5 done (0 q-updates)\n"
            "[consolidate] stage 1.7 done (supersessions resolved)\n"
            "[consolidate] stage 2a done (0 merged)\n"
            "[consolidate] stage 2b done (mining: MineReport { similar_to: 0, repeated: 0, contradicts: 0, "
            "refines: 0, skipped_self: 0, skipped_short: 0, capped: 0, confounded: 0, simpson: 0 })\n"
            "[consolidate] stage 3 done (0 decayed, 0 gc)\n"
            "[consolidate] stage 4 done (0 rem transfers)\n"
            "[consolidate] stage 5 done (0 skewed tags, 0 low-variance patterns, 0 flagged)\n");
  EXPECT_TRUE(full.report->replay.empty());

  ConsolidationConfig no_audit;
  no_audit.bias_audit = false;
  // With bias_audit off, stage 5 does not run at all, so no stage 5 line is written.
  Run quiet = run(*store, no_audit, false);
  ASSERT_TRUE(quiet.report.ok());
  EXPECT_EQ(quiet.progress.find("stage 5"), std::string::npos);
  EXPECT_NE(quiet.progress.find("stage 4 done"), std::string::npos);
}

TEST(DiversityTest, Evenness) {
  EXPECT_EQ(token_diversity({}), 0.0);
  // A single distinct token counts as no diversity, whatever its count.
  EXPECT_EQ(token_diversity({"retry retry", "retry"}), 0.0);
  // Four distinct tokens, once each, are perfectly even and give 1.0.
  EXPECT_DOUBLE_EQ(token_diversity({"alpha beta", "gamma delta"}), 1.0);
  // Two tokens at 3:1: H = -(0.75 ln 0.75 + 0.25 ln 0.25), D = 2.
  EXPECT_NEAR(token_diversity({"alpha alpha alpha beta"}), 0.811278, 1e-6);
}

TEST_F(RunTest, DiversityEqualToTheMinimumDoesNotSkip) {
  auto store = store::CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  test::insert_edge(*store, {.from_id = "d1", .from_text = "alpha alpha alpha beta", .to_id = "o1",
                                .to_text = "beta"});
  auto diversity = recent_diversity(*store);
  ASSERT_TRUE(diversity.ok());
  ConsolidationConfig config;
  // Skipping needs min_diversity strictly above the measured value. Equality therefore runs on,
  // and one step up with nextafter skips. Both are dry runs, so the store is the same for each.
  config.min_diversity = *diversity;
  Run equal = run(*store, config, true);
  ASSERT_TRUE(equal.report.ok());
  EXPECT_FALSE(equal.report->skipped);
  config.min_diversity = std::nextafter(*diversity, 1.0);
  Run above = run(*store, config, true);
  ASSERT_TRUE(above.report.ok());
  EXPECT_TRUE(above.report->skipped);
}

TEST_F(RunTest, DuplicateMergeKeepsTheBestEdge) {
  auto store = store::CausalStore::open_in_memory();
  ASSERT_TRUE(store.ok());
  const std::int64_t t = kConsolidationNow - 3600;
  // Four copies of one decision and outcome. Edge 1 loses on its earlier event time, edge 3 on its
  // 0.4 confidence, and edges 2 and 4 tie until the id.
  for (auto [conf, time] : {std::pair{0.9, t - 10}, {0.9, t}, {0.4, t}, {0.9, t}}) {
    test::insert_edge(*store, {.from_id = "d", .from_text = "cache warmup", .to_id = "o", .to_text = "warm",
                                  .confidence = conf, .event_time = time});
  }
  Run r = run(*store, ConsolidationConfig{}, false);
  ASSERT_TRUE(r.report.ok());
  // Three of the four are closed, leaving one survivor for the duplicate group.
  EXPECT_EQ(r.report->merged, 3u);
  // Of the two 0.9 edges with the later event time, the higher id stays.
  EXPECT_EQ(test::query_one(*store, "SELECT group_concat(id) FROM causal_edges WHERE valid_to IS NULL"), "4");
}

TEST_F(RunTest, SupersessionJudgedByTheModel) {
  test::FakeModelServer server;
  // Set after models_off_ was built, so this environment is the one the run reads.
  auto env = server.use_for_models();
  // Every chat request gets this reply, so each pair the resolver asks about is judged superseded.
  server.set_default_reply(R"({"supersedes": true, "reasoning": "the newer outcome replaces it"})");
  store::CausalStore store = fixture_store("f.db");
  // One decision with three outcomes (edges 11-13): a dry run asks, writes nothing.
  Run dry = run(store, ConsolidationConfig{}, true);
  ASSERT_TRUE(dry.report.ok()) << dry.report.error().chain();
  // Two of the three outcomes are judged superseded by a newer one.
  EXPECT_EQ(dry.report->supersessions, 2u);
  EXPECT_GT(server.requests(test::Endpoint::kChat).size(), 0u);
  EXPECT_EQ(test::query_one(store, "SELECT count(*) FROM causal_edges WHERE id IN (11, 12, 13) AND valid_to IS NULL"),
            "3");
  Run real = run(store, ConsolidationConfig{}, false);
  ASSERT_TRUE(real.report.ok());
  EXPECT_EQ(real.report->supersessions, 2u);
  // After the real run, only edge 13 of the three stays open.
  EXPECT_EQ(test::query_one(store, "SELECT group_concat(id) FROM causal_edges WHERE id IN (11, 12, 13) AND "
                                      "valid_to IS NULL"),
            "13");
  EXPECT_NE(real.progress.find("[consolidate] stage 1.7 done (supersessions resolved)\n"), std::string::npos);
}

TEST_F(RunTest, AFailingWriteEndsTheRunAndEarlierWritesStay) {
  store::CausalStore store = fixture_store("f.db");
  // Decay rewrites edge 20's confidence; refuse that one statement.
  test::exec_sql(store,
                    "CREATE TRIGGER refuse BEFORE UPDATE OF confidence ON causal_edges WHEN OLD.id = 20 "
                    "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  // The trigger aborts only the confidence update of edge 20. Stage 3 therefore fails partway
  // through, and its message becomes the run's error.
  Run r = run(store, ConsolidationConfig{}, false);
  ASSERT_FALSE(r.report.ok());
  EXPECT_EQ(r.report.error().what(), "refused by test");
  // There is no stage 3 line, but every earlier stage reported.
  EXPECT_EQ(r.progress.find("stage 3 done"), std::string::npos);
  EXPECT_NE(r.progress.find("stage 2b done"), std::string::npos);
  // Merged duplicates and the decay of the edges before 20 stay written.
  EXPECT_EQ(test::query_one(store, "SELECT count(*) FROM causal_edges WHERE id IN (15, 16) AND valid_to IS NOT NULL"),
            "2");
  // Edge 1 was decayed before the refusal and stays decayed, while edge 21 keeps an undecayed 0.7.
  EXPECT_EQ(test::query_one(store, "SELECT confidence < 0.5 FROM causal_edges WHERE id = 1"), "1");
  EXPECT_EQ(test::query_one(store, "SELECT confidence FROM causal_edges WHERE id = 21"), "0.7");
}

}  // namespace
}  // namespace quorvane::consolidate
