/*
 * Checks the `sleep` command: option parsing into forms, the file names placed beside a database,
 * the exact report text, the drift tail added when printing, and the immutable, auto-gated and
 * restore forms run through `cmd_sleep`. Tests that consolidate use `SleepReportTest`, which pins
 * the clock at `kConsolidationNow` so stamped names are predictable and keeps language models off.
 * Output is read from stdout captures; stderr is captured only to keep runs quiet.
 */
#include "cli/commands/sleep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/consolidate/run.h"
#include "core/util/clock.h"
#include "tests/support/consolidation_fixture.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::kConsolidationNow;

using test::StdoutCapture;

// Each row holds arguments and the form, path, flags and restore source expected from them. A
// `--db` takes the next word as its path even when that word looks like a flag, so `--db
// --dry-run` gives the path "--dry-run" while the earlier `--dry-run` still sets the flag. Once
// `--restore` is present the restore form applies, the last `--db` wins, and a word before
// `--restore` brings no error.
TEST(SleepOptionsTest, Forms) {
  using Form = SleepOptions::Form;
  struct Case {
    std::vector<std::string> args;
    Form form;
    std::string db;
    bool dry_run, auto_gate;
    std::string consolidated;
  } cases[] = {
      {{"--db", "a.db"}, Form::kInPlace, "a.db", false, false, ""},
      {{"--auto", "--dry-run", "--db", "a.db", "--dry-run"}, Form::kInPlace, "a.db", true, true, ""},
      {{"--immutable", "--dry-run", "--db", "x", "--db", "--dry-run"}, Form::kImmutable, "--dry-run", true, false, ""},
      {{"--restore", "c.db", "--db", "a.db", "--db", "b.db"}, Form::kRestore, "b.db", false, false, "c.db"},
      {{"--bogus", "--restore", "c.db", "--db", "a.db"}, Form::kRestore, "a.db", false, false, "c.db"},
  };
  for (const Case& c : cases) {
    auto o = parse_sleep_options(c.args);
    ASSERT_TRUE(o.ok()) << o.error().what();
    EXPECT_EQ(o->form, c.form);
    EXPECT_EQ(o->db_path, c.db);
    EXPECT_EQ(o->dry_run, c.dry_run);
    EXPECT_EQ(o->auto_gate, c.auto_gate);
    EXPECT_EQ(o->consolidated_path, c.consolidated);
  }
  // `--auto` gates on a recent diversity of 0.4, the threshold the skipped run prints; without it
  // the minimum is 0.0.
  EXPECT_EQ(sleep_config(true).min_diversity, 0.4);
  EXPECT_EQ(sleep_config(false).min_diversity, 0.0);
}

// Each message is the reason, a newline, then the usage of the form being parsed, so restore
// errors carry the restore usage. In the restore form, `--db` without a path, `--dry-run` and
// `--auto` are reported as unexpected args.
TEST(SleepOptionsTest, Errors) {
  const std::string usage(kSleepUsage);
  const std::string restore_usage(kSleepRestoreUsage);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--db"}, "--db requires a path\n" + usage},
      {{"--db", "--auto"}, "--db requires a path\n" + usage},  // --auto is taken out first
      {{"--db", "x.db", "--verbose"}, "unknown flag: --verbose\n" + usage},
      {{"--restore"}, "--restore requires a path\n" + restore_usage},
      {{"--restore", "c.db", "--db"}, "unexpected arg: --db\n" + restore_usage},
      {{"--restore", "c.db", "--dry-run"}, "unexpected arg: --dry-run\n" + restore_usage},
      {{"--restore", "c.db", "--auto"}, "unexpected arg: --auto\n" + restore_usage},
  };
  for (const Case& c : cases) {
    auto o = parse_sleep_options(c.args);
    ASSERT_FALSE(o.ok());
    EXPECT_EQ(o.error().what(), c.message);
  }
}

// When the path has no usable name (empty, root or a parent reference), the stem falls back to
// "quorvane". Only the last extension is stripped, so "mem.v2.db" gives "mem.v2". A name that is
// all extension stays whole, and a trailing dot is dropped.
TEST(SleepFilesTest, NamesBesideTheDatabase) {
  struct Case {
    std::string path, stem;
  } cases[] = {
      {"quorvane.db", "quorvane"}, {"/data/mem.v2.db", "mem.v2"}, {"dir/.db", ".db"}, {"dir/noext", "noext"},
      {"a.", "a"},                 {"", "quorvane"},              {"/", "quorvane"},  {"dir/..", "quorvane"},
      {"dir/\xff.db", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(db_file_stem(c.path), c.stem) << c.path;
  // Both generated names sit in the database's directory and are built from the stem plus a stamp
  // of the set time, so two runs in the same second produce the same name.
  EXPECT_EQ(consolidated_copy_path("/data/quorvane.db", kConsolidationNow),
            "/data/quorvane.consolidated-20250314_093000");
  EXPECT_EQ(restore_backup_path("quorvane.db", kConsolidationNow), "quorvane.bak.20250314_093000");
}

class SleepReportTest : public ::testing::Test {
 protected:
  // Pinning the clock makes the copy and backup names predictable. TearDown sets it back to zero
  // so later tests do not inherit it.
  void SetUp() override { set_fixed_now_for_testing(kConsolidationNow); }
  void TearDown() override { set_fixed_now_for_testing(0); }

  // No language model unless a test sets one up: stage 1.7 does nothing.
  static test::ModelEnv models_off() {
    // Points the config at a path that does not exist and unsets each listed key variable, so
    // neither the file nor these variables can supply a model.
    test::ModelEnv env;
    env.set("QUORVANE_CONFIG", "/nonexistent/quorvane-config.json");
    for (const char* name : {"QUORVANE_LLM_API", "QUORVANE_LLM_KEY", "DEEPSEEK_API_KEY"}) env.unset(name);
    return env;
  }
  // Kept as a member so its settings stay in effect for the whole of each test. It is built before
  // `dir_`, since members are initialized in declaration order.
  test::ModelEnv models_off_ = models_off();
  test::TempDir dir_;
};

TEST_F(SleepReportTest, FixtureReport) {
  ASSERT_TRUE(test::write_consolidation_fixture(dir_.file("f.db")).ok());
  auto store = store::CausalStore::open(dir_.file("f.db"));
  ASSERT_TRUE(store.ok());
  test::StderrCapture quiet;
  auto report = consolidate::run_consolidation(*store, sleep_config(false), false, kConsolidationNow);
  ASSERT_TRUE(report.ok());
  // The fixture is really consolidated, then the report is compared verbatim. The replay list
  // stops at ten, and the three replay-protected edges match the count below them. There is no
  // deferred-GC line because nothing was deferred, and no drift line in the audit.
  EXPECT_EQ(sleep_report_text(*report, "f.db", std::nullopt),
            "=== Sleep Consolidation Report ===\n"
            "DB: f.db (recent diversity 0.96)\n"
            "\n"
            "① Reactivation (replay priority, top 10):\n"
            "  1. [edge 1] score 1.50 — wrap login call in exponential backoff retry loop\n"
            "     (base confidence 0.50, outcome failed (+0.5), user feedback (+0.3), contradicted elsewhere (+0.2), "
            "replay-protected (half decay, lenient GC))\n"
            "  2. [edge 3] score 1.30 — wrap query call in exponential backoff retry loop\n"
            "     (base confidence 0.60, outcome failed (+0.5), contradicted elsewhere (+0.2), replay-protected (half "
            "decay, lenient GC))\n"
            "  3. [edge 2] score 1.10 — exponential backoff retry loop with jitter around login call\n"
            "     (base confidence 0.70, contradicted elsewhere (+0.2), recently accessed (+0.2), replay-protected "
            "(half decay, lenient GC))\n"
            "  4. [edge 14] score 0.90 — warm the cache after deploy\n"
            "     (base confidence 0.90)\n"
            "  5. [edge 15] score 0.90 — warm the cache after deploy\n"
            "     (base confidence 0.90)\n"
            "  6. [edge 20] score 0.90 — disable flaky lint rule\n"
            "     (base confidence 0.90)\n"
            "  7. [edge 4] score 0.90 — exponential backoff retry loop with jitter around query call\n"
            "     (base confidence 0.70, contradicted elsewhere (+0.2))\n"
            "  8. [edge 8] score 0.85 — promote staging build to production\n"
            "     (base confidence 0.85)\n"
            "  9. [edge 18] score 0.81 — never force push to main\n"
            "     (base confidence 0.01, outcome failed (+0.5), user feedback (+0.3))\n"
            "  10. [edge 5] score 0.80 — deploy api service to staging cluster\n"
            "     (base confidence 0.80)\n"
            "  → 3 edge(s) replay-protected & marked (half decay, lenient GC)\n"
            "\n"
            "①.7 C7 supersession (LLM judge): 0 lesson(s) retired\n"
            "\n"
            "② Generalization:\n"
            "  redundant edges merged: 2\n"
            "  patterns mined: similar_to=2 repeated=2 contradicts=0 refines=2\n"
            "  pruned: trivial/self=1 too-short=4 capped=0\n"
            "\n"
            "③ Downscaling:\n"
            "  decayed:        21\n"
            "  access-boosted: 2\n"
            "  GC invalidated: 2\n"
            "  facts decayed:  4 (GC'd: 1)\n"
            "\n"
            "④ REM integration:\n"
            "  cross-domain transfers: 1\n"
            "⑤ Q-value reinforcement (Bellman): 3 chunk(s) updated\n"
            "\n"
            "⑤.1 Bias audit (statistical self-consistency):\n"
            "  ⚠️ polarity skew [deploy]: 6/6 outcomes positive (100%) — tag may be one-sided\n"
            "  ⚠️ zero-variance repeat: \"run unit tests before merge…\" ×3 (always success) — self-reinforcement "
            "suspect\n"
            "  → 9 edge(s) flagged for human review (bias_flag; see `status`)\n");
}

TEST(SleepReportTextTest, OptionalLines) {
  // A default report with only the optional fields set, so every conditional line is printed while
  // the counts stay zero. The drift values map to window, recent mean, historical mean and delta,
  // and the delta prints with its sign, as "+0.25".
  consolidate::SleepReport r;
  r.dry_run = true;
  r.gc_deferred = 7;
  r.skews.push_back({"api", {}, 5, 0.9, false});  // 4.5 rounds away from zero
  r.repeats.push_back({"x", {}, 3, store::Polarity::kNegative});
  r.drift = store::ConfidenceDrift{20, 0.8, 0.55, 0.25};
  const std::string text = sleep_report_text(r, "m.db", std::string("m.consolidated-1"));
  EXPECT_TRUE(text.starts_with("=== Sleep Consolidation Report (DRY RUN) ===\n"
                               "DB: m.db (recent diversity 0.00)\n"
                               "Consolidated store (original untouched): m.consolidated-1\n"
                               "\n"
                               "① Reactivation (replay priority, top 0):\n"
                               "  (no valid edges)\n"));
  EXPECT_NE(text.find("  GC invalidated: 0\n  GC deferred (bounded-forgetting budget, retry next cycle): 7\n"),
            std::string::npos);
  EXPECT_NE(text.find("  ⚠️ polarity skew [api]: 5/5 outcomes negative (90%) — tag may be one-sided\n"
                      "  ⚠️ zero-variance repeat: \"x…\" ×3 (always failure) — self-reinforcement suspect\n"
                      "  ⚠️ confidence drift: recent 20 edges mean 0.80 vs historical 0.55 (Δ +0.25)\n"
                      "  → 0 edge(s) flagged for human review (bias_flag; see `status`)\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n(dry run — no changes were written)\n"));
  // With the heading present, the lines before it and the blank line above it are dropped; without
  // it the input is returned unchanged.
  EXPECT_EQ(drift_tail("=== t ===\nx\n\n② Trend drift (w):\n  a\n"), "② Trend drift (w):\n  a\n");
  EXPECT_EQ(drift_tail("no heading\n"), "no heading\n");
}

TEST_F(SleepReportTest, PrintedWithTheDriftTail) {
  ASSERT_TRUE(test::write_consolidation_fixture(dir_.file("f.db")).ok());
  consolidate::SleepReport r;
  std::string text;
  {
    StdoutCapture out;
    // An empty report printed against the fixture file. The tail appears after one blank line and
    // starts at "② Trend drift", so the drift report's first section is absent while its later
    // sections stay. The output ends with the tail's own newline plus the one added after it.
    print_sleep_report(r, dir_.file("f.db"), std::nullopt);
    text = out.text();
  }
  const std::string tail_heading = "\n\n⑥ Drift tail (§3.3, read-only; full report: `quorvane drift`):\n② Trend drift";
  EXPECT_NE(text.find(tail_heading), std::string::npos) << text;
  EXPECT_EQ(text.find("① Bias audit snapshot"), std::string::npos);
  EXPECT_NE(text.find("④ Self-reinforcement signals:\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("unchanging positive outcome\n\n")) << text;  // the tail, then one more newline
  // A database that cannot be opened only shortens the report.
  std::string shortened;
  {
    StdoutCapture bad;
    print_sleep_report(r, dir_.file("missing/dir/x.db"), std::nullopt);
    shortened = bad.text();
  }
  // The output is exactly the report text, with no tail heading.
  EXPECT_EQ(shortened, sleep_report_text(r, dir_.file("missing/dir/x.db"), std::nullopt));
}

TEST_F(SleepReportTest, ImmutableFormConsolidatesACopy) {
  // A directory with a single quote in its name.
  const std::string home = dir_.file("it's");
  std::filesystem::create_directories(home);
  const std::string db = home + "/mem.db";
  ASSERT_TRUE(test::write_consolidation_fixture(db).ok());
  std::map<std::string, std::string> before;
  {
    auto store = store::CausalStore::open(db);
    ASSERT_TRUE(store.ok());
    before = test::table_digests(*store).value();
  }
  const std::string copy = home + "/mem.consolidated-20250314_093000";
  std::string out;
  Status status;
  {
    test::StderrCapture quiet;
    StdoutCapture capture;
    // Runs the immutable form with `--dry-run`. The digests taken beforehand are compared
    // afterwards to show the source database is unchanged, while the consolidated copy is written
    // beside it under the stamped name.
    status = cmd_sleep({"--immutable", "--dry-run", "--db", db});
    out = capture.text();
  }
  ASSERT_TRUE(status.ok()) << status.error().chain();
  // The preamble names both stores and the command that activates the copy; then the ordinary
  // report follows, naming the copy as the consolidated store.
  EXPECT_TRUE(out.starts_with("=== Sleep Consolidation (IMMUTABLE — new store) ===\n"
                              "  original untouched: " + db + "\n"
                              "  consolidated store: " + copy + "\n"
                              "  preview diversity: 0.96 (20 edges)\n"
                              "  to activate: sleep --restore " + copy + " [--db " + db + "]\n"
                              "\n"
                              "=== Sleep Consolidation Report ===\n"
                              "DB: " + db + " (recent diversity 0.96)\n"
                              "Consolidated store (original untouched): " + copy + "\n"))
      << out;
  {
    auto original = store::CausalStore::open(db);
    ASSERT_TRUE(original.ok());
    EXPECT_EQ(test::table_digests(*original).value(), before);
    auto consolidated = store::CausalStore::open(copy);
    ASSERT_TRUE(consolidated.ok());
    // `valid_to IS NULL` counts only edges not invalidated; the copy holds 20 of them.
    EXPECT_EQ(test::query_one(*consolidated, "SELECT count(*) FROM causal_edges WHERE valid_to IS NULL"), "20");
  }
  // A second run in the same second finds its target taken.
  Status again;
  {
    test::StderrCapture quiet;
    StdoutCapture capture;
    again = cmd_sleep({"--immutable", "--db", db});
  }
  ASSERT_FALSE(again.ok());
  // With the clock pinned, the second run computes the same copy name and is refused.
  EXPECT_EQ(again.error().what(), "target " + copy + " already exists — refusing to overwrite");
}

TEST_F(SleepReportTest, InPlaceSkipsOnLowDiversityWithAuto) {
  const std::string db = dir_.file("sub/dir/low.db");  // parent directories are created
  std::string out;
  Status status;
  {
    test::StderrCapture quiet;
    StdoutCapture capture;
    status = cmd_sleep({"--auto", "--db", db});
    out = capture.text();
  }
  ASSERT_TRUE(status.ok());
  // A brand-new database has recent diversity 0.00, below the 0.4 gate, so only the skip line is
  // printed. The database file is still created.
  EXPECT_EQ(out,
            "=== Sleep Consolidation: SKIPPED (recent diversity 0.00 < 0.4) — nothing new to consolidate ===\n");
  EXPECT_TRUE(std::filesystem::exists(db));
}

TEST_F(SleepReportTest, RestoreForms) {
  const std::string copy = dir_.file("c.db");
  ASSERT_TRUE(test::write_consolidation_fixture(copy).ok());
  // Captures stdout for one `cmd_sleep` call and stores it in `out`, replacing whatever an earlier
  // call left there.
  auto restore = [](std::vector<std::string> args, std::string* out) {
    StdoutCapture capture;
    Status status = cmd_sleep(args);
    *out = capture.text();
    return status;
  };
  std::string out;
  // No database yet: no backup is made or named, the copy becomes the database.
  const std::string fresh = dir_.file("new.db");
  Status status = restore({"--restore", copy, "--db", fresh}, &out);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  EXPECT_EQ(out, "Restored consolidated store: " + copy + " → " + fresh + "\n");
  // The fixture holds 25 edges, live or not, so this count shows the copy's full contents became
  // the database.
  EXPECT_EQ(test::query_text(fresh, "SELECT count(*) FROM causal_edges"), "25");

  // A database another connection has open is refused, and nothing changes.
  {
    auto held = store::CausalStore::open(fresh);
    ASSERT_TRUE(held.ok());
    // The held connection cuts the table to 20 rows and stays open during the restore attempt. The
    // attempt fails with the in-use message and prints nothing, and the count afterwards shows the
    // database was not replaced.
    test::exec_sql(*held, "DELETE FROM causal_edges WHERE id > 20");
    status = restore({"--restore", copy, "--db", fresh}, &out);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().chain(),
              "database " + fresh + " is in use by another connection; close the programs using it and retry");
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(test::query_text(fresh, "SELECT count(*) FROM causal_edges"), "20");
  const std::string backup = dir_.file("new.bak.20250314_093000");
  // The refused attempt made no backup.
  EXPECT_FALSE(std::filesystem::exists(backup));
  // Released, it is backed up (with the rows its connection committed) and replaced.
  status = restore({"--restore", copy, "--db", fresh}, &out);
  ASSERT_TRUE(status.ok()) << status.error().chain();
  // With a database present, the output reports the backup first, then the restore, then the
  // rollback path. The backup keeps the 20 rows the held connection committed, while the database
  // takes the copy's 25.
  EXPECT_EQ(out, "Backed up current store: " + backup + "\nRestored consolidated store: " + copy + " → " + fresh +
                     "\nBackup (rollback): " + backup + "\n");
  EXPECT_EQ(test::query_text(backup, "SELECT count(*) FROM causal_edges"), "20");
  EXPECT_EQ(test::query_text(fresh, "SELECT count(*) FROM causal_edges"), "25");

  status = restore({"--restore", dir_.file("gone.db"), "--db", fresh}, &out);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(), "consolidated store not found: " + dir_.file("gone.db"));
}

}  // namespace
}  // namespace quorvane::cli
