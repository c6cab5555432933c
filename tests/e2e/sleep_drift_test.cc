// `drift` and `sleep` through the built program on the consolidation
// fixture: the JSON report, a dry run, a run in place, a consolidated copy
// and its restore, with the database's counts checked between the steps.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/util/clock.h"
#include "tests/e2e/quorvane_process.h"
#include "tests/support/consolidation_fixture.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

// What `stats` would count: live and closed edges, live facts, meta edges.
std::string counts(const std::string& db) {
  // All four counts are joined into one text value, so a single query_text call can compare the
  // whole state at once, for example "24 live, 1 closed, 5 facts, 6 meta".
  return query_text(db,
                    "SELECT (SELECT count(*) FROM causal_edges WHERE valid_to IS NULL) || ' live, ' || "
                    "(SELECT count(*) FROM causal_edges WHERE valid_to IS NOT NULL) || ' closed, ' || "
                    "(SELECT count(*) FROM agent_facts WHERE valid_to IS NULL) || ' facts, ' || "
                    "(SELECT count(*) FROM meta_causal_edges) || ' meta'");
}

// Each test gets a fresh home directory with its own fixture database at f.db, so consolidation in
// one test never affects another.
class SleepDriftE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = home_.file("f.db");
    // The shift below rewrites rows this step creates, so it must come second; an ASSERT failing
    // in SetUp stops the test before its body runs.
    ASSERT_TRUE(write_consolidation_fixture(db_).ok());
    // The program reads the real clock: bring the fixture's times up to it.
    ASSERT_TRUE(shift_fixture_times(db_, unix_now() - kConsolidationNow).ok());
  }
  // Only HOME is set in the environment, so each call names its database with --db.
  RunResult run(std::vector<std::string> args) { return run_quorvane(std::move(args), clean_env(home_.path())); }

  TempDir home_;
  std::string db_;
};

TEST_F(SleepDriftE2e, DriftJsonParses) {
  const RunResult r = run({"drift", "--db", db_, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The check makes sure stdout is just the JSON document and its newline before parsing, which
  // would throw on extra text.
  ASSERT_TRUE(r.out.ends_with("}\n"));
  // ordered_json keeps the keys in the order they were printed, so the comparison below checks
  // their order, not just that they are present.
  const auto doc = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "window_days", "edges_total", "edges_valid", "bias",
                                            "trends", "trend_alerts", "propagation", "self_reinforcement",
                                            "section_errors"}));
  EXPECT_EQ(doc["edges_total"], 25);
  // The 25 total and 24 valid match the 24 live and 1 closed rows that counts reports for the
  // fixture.
  EXPECT_EQ(doc["edges_valid"], 24);
  EXPECT_EQ(doc["propagation"][0]["followers"][0][0], 25);

  const RunResult text = run({"drift", "--db", db_, "--days", "0"});
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("window: last 0 day(s); edges: 25 total / 24 valid\n"), std::string::npos);

  // 36501 is one above the accepted maximum of 36500, so the command exits with status 1 and
  // prints the usage text after the error.
  const RunResult bad = run({"drift", "--db", db_, "--days", "36501"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("--days must be at most 36500\nUsage: quorvane drift")) << bad.err;
}

TEST_F(SleepDriftE2e, DryRunThenInPlace) {
  EXPECT_EQ(counts(db_), "24 live, 1 closed, 5 facts, 6 meta");
  const RunResult dry = run({"sleep", "--db", db_, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("=== Sleep Consolidation Report (DRY RUN) ===\n"));
  EXPECT_NE(dry.out.find("\n(dry run — no changes were written)\n\n⑥ Drift tail"), std::string::npos);
  EXPECT_TRUE(dry.err.starts_with("[sleep] store opened, starting consolidation\n"
                                  "[consolidate] stage 0 done (diversity 0.96)\n"));
  EXPECT_TRUE(dry.err.ends_with("[sleep] consolidation returned\n"));
  // A dry run prints the full report but leaves every count exactly as it was before.
  EXPECT_EQ(counts(db_), "24 live, 1 closed, 5 facts, 6 meta");

  const RunResult real = run({"sleep", "--db", db_});
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_NE(real.out.find("  redundant edges merged: 2\n"), std::string::npos);
  EXPECT_NE(real.out.find("  cross-domain transfers: 1\n"), std::string::npos);
  // 2 merged and 2 collected edges, 1 collected fact, 1 transfer.
  EXPECT_EQ(counts(db_), "20 live, 5 closed, 4 facts, 7 meta");
}

TEST_F(SleepDriftE2e, ImmutableCopyThenRestore) {
  const std::string before = "24 live, 1 closed, 5 facts, 6 meta";
  const RunResult copy = run({"sleep", "--immutable", "--db", db_});
  ASSERT_EQ(copy.status, 0) << copy.err;
  const std::string marker = "  consolidated store: ";
  const std::size_t at = copy.out.find(marker);
  ASSERT_NE(at, std::string::npos) << copy.out;
  // The path runs from the end of the marker up to the next newline, so its length is the
  // newline's position minus at minus the marker's size.
  const std::string copy_path = copy.out.substr(at + marker.size(), copy.out.find('\n', at) - at - marker.size());
  EXPECT_EQ(counts(db_), before);
  EXPECT_EQ(counts(copy_path), "20 live, 5 closed, 4 facts, 7 meta");

  const RunResult restored = run({"sleep", "--restore", copy_path, "--db", db_});
  ASSERT_EQ(restored.status, 0) << restored.err;
  const std::string backup_marker = "Backed up current store: ";
  ASSERT_TRUE(restored.out.starts_with(backup_marker)) << restored.out;
  // The backup path sits on the first line, between the marker and the first newline.
  const std::string backup = restored.out.substr(backup_marker.size(), restored.out.find('\n') - backup_marker.size());
  EXPECT_TRUE(fs::path(backup).filename().string().starts_with("f.bak.")) << backup;
  EXPECT_EQ(restored.out, backup_marker + backup + "\nRestored consolidated store: " + copy_path + " → " + db_ +
                              "\nBackup (rollback): " + backup + "\n");
  EXPECT_FALSE(fs::exists(db_ + "-wal"));  // no stale log of the old file is left to be replayed
  EXPECT_EQ(counts(db_), "20 live, 5 closed, 4 facts, 7 meta");
  // The backup holds the state from before the restore, so its counts match the original fixture.
  EXPECT_EQ(counts(backup), before);
  EXPECT_EQ(query_text(db_, "PRAGMA integrity_check"), "ok");

  // The restored store is a working memory: drift reads it.
  EXPECT_EQ(run({"drift", "--db", db_, "--json"}).status, 0);
  // A missing source and a restore onto itself both exit with 1, and the database still holds the
  // restored counts afterwards.
  const RunResult missing = run({"sleep", "--restore", home_.file("nope.db"), "--db", db_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "consolidated store not found: " + home_.file("nope.db") + "\n");
  const RunResult onto_itself = run({"sleep", "--restore", db_, "--db", db_});
  EXPECT_EQ(onto_itself.status, 1);
  EXPECT_EQ(onto_itself.err, db_ + " and " + db_ + " are the same file — refusing to restore a store onto itself\n");
  EXPECT_EQ(counts(db_), "20 live, 5 closed, 4 facts, 7 meta");
}

TEST_F(SleepDriftE2e, AutoGateAndOptionErrors) {
  const std::string low = home_.file("low.db");
  // No fixture is written at this path, so its recent diversity of 0.00 is below the 0.4 gate and
  // the run is skipped, still with status 0.
  const RunResult skipped = run({"sleep", "--auto", "--db", low});
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out,
            "=== Sleep Consolidation: SKIPPED (recent diversity 0.00 < 0.4) — nothing new to consolidate ===\n");

  // --db as the last argument has no value, so the error and usage go to stderr and nothing is
  // printed on stdout.
  const RunResult missing = run({"sleep", "--db"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "--db requires a path\nUsage: quorvane sleep [--db <PATH>] [--dry-run] [--auto] [--immutable] | sleep "
            "--restore <consolidated.db>\n");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace quorvane::test
