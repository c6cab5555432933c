/*
 * Runs `run_stats` into an in-memory stream and keeps the error chain apart from the printed text,
 * so each case checks both. Argument and open errors print nothing and create no files, and a new
 * database gives an exact empty report. `StatsRowsTest` seeds one database directly to check the
 * grouped rows, the prediction line, an out-of-range timestamp and an error partway through.
 */
#include "cli/commands/stats.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/mem_stream.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quorvane::cli {
namespace {

using test::MemStream;
using test::TempDir;

// Must equal the command's own usage text, since error messages are compared verbatim.
constexpr const char* kStatsUsage = "Usage: quorvane stats [--db <PATH>]";

struct StatsOutcome {
  std::string error;  // "" on success
  std::string out;
};

// Runs the command once and returns the error chain, empty on success, together with everything
// written to the stream.
StatsOutcome stats(const CommandArgs& args) {
  MemStream out;
  Status st = run_stats(args, out);
  return {st.ok() ? "" : st.error().chain(), out.text()};
}

TEST(StatsCommandTest, ArgumentErrorsComeBeforeAnythingIsOpened) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  // Every case fails during parsing; the check after the loop shows that none of them created the
  // database.
  const std::pair<CommandArgs, std::string> cases[] = {
      {{"foo"}, std::string("unknown flag: foo\n") + kStatsUsage},
      {{"--db"}, std::string("--db requires a path\n") + kStatsUsage},
      {{"--db", db, "--verbose"}, std::string("unknown flag: --verbose\n") + kStatsUsage},
      {{"--db", db, "--db"}, std::string("--db requires a path\n") + kStatsUsage},
  };
  for (const auto& [args, error] : cases) {
    const StatsOutcome r = stats(args);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(StatsCommandTest, NewDatabaseShowsAnEmptyReport) {
  TempDir dir;
  const std::string db = dir.file("new.db");
  // A later --db wins.
  const StatsOutcome r = stats({"--db", dir.file("first.db"), "--db", db});
  ASSERT_EQ(r.error, "");
  // A fresh database shows 0 B, the schema version, default Q-value figures with no chunks, and
  // zero-valued fork lines. The tag, newest-memory and prediction lines are absent.
  EXPECT_EQ(r.out,
            "quorvane stats — " + db +
                "\n"
                "  file: 0 B · schema v19\n"
                "\n"
                "  chunks:            0  (q_value 0.50–0.50, avg 0.500; 0 tuned by consolidation)\n"
                "  causal edges:      0 active · 0 invalidated\n"
                "  facts:             0 active · 0 superseded/invalidated\n"
                "  meta edges:        0\n"
                "  co-occurrence:     0\n"
                "  edge embeddings:   0\n"
                "\n"
                "  context edges:     0 (v14 abduction substrate)\n"
                "  fork pairs:        0 (same-context natural experiments)\n");
  EXPECT_TRUE(std::filesystem::exists(db));
  EXPECT_FALSE(std::filesystem::exists(dir.file("first.db")));
}

TEST(StatsCommandTest, MissingDirectoryIsTheOpenError) {
  TempDir dir;
  const StatsOutcome r = stats({"--db", dir.file("no/such/dir/x.db")});
  // The error names the database, where its path came from and the directory that does not exist;
  // that directory is not created.
  EXPECT_EQ(r.error, "cannot open the database " + dir.file("no/such/dir/x.db") + " (from --db): the directory " +
                         dir.file("no/such/dir") + " does not exist");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

class StatsRowsTest : public ::testing::Test {
 protected:
  // Opens, and so creates, the database so each test can insert rows before running the command.
  // `db_` is declared after `dir_` because its initializer uses `dir_`.
  void SetUp() override {
    auto s = store::CausalStore::open(db_);
    ASSERT_TRUE(s.ok());
    store_.emplace(std::move(*s));
  }
  // Returns the first line starting with `prefix`, or "(none)" when no line does.
  std::string line_starting(const std::string& out, const std::string& prefix) {
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      if (line.starts_with(prefix)) return line;
      at = end + 1;
    }
    return "(none)";
  }

  TempDir dir_;
  std::string db_ = dir_.file("m.db");
  std::optional<store::CausalStore> store_;
};

TEST_F(StatsRowsTest, OnlyTheFiveBusiestTaskTagsWithUntaggedCounted) {
  // `n` keeps counting across both loops, so every edge gets distinct endpoint ids.
  int n = 0;
  // tag i gets i + 1 live edges; untagged edges count under "untagged".
  for (int tag = 0; tag < 6; ++tag) {
    for (int k = 0; k <= tag; ++k, ++n) {
      test::insert_edge(*store_, {.from_id = "d" + std::to_string(n), .from_text = "decision",
                                     .to_id = "o" + std::to_string(n), .to_text = "outcome",
                                     .task_tag = "tag" + std::to_string(tag)});
    }
  }
  for (int k = 0; k < 7; ++k, ++n) {
    test::insert_edge(*store_, {.from_id = "d" + std::to_string(n), .from_text = "decision",
                                   .to_id = "o" + std::to_string(n), .to_text = "outcome"});
  }
  const StatsOutcome r = stats({"--db", db_});
  ASSERT_EQ(r.error, "");
  // Seven untagged edges outrank tag5's six; tag1 and tag0, with two edges and one, fall outside
  // the five.
  EXPECT_EQ(line_starting(r.out, "  top task tags:"),
            "  top task tags:     untagged (7), tag5 (6), tag4 (5), tag3 (4), tag2 (3)")
      << r.out;
}

TEST_F(StatsRowsTest, LongScopeNamesArePrintedWhole) {
  // Two facts share the long scope and one has scope "user", giving counts 2 and 1. The long name
  // overflows its 14-column field instead of being cut.
  test::exec_sql(*store_,
                    "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) VALUES "
                    "('k', 'v', 'task:a-rather-long-scope', 1, 1), ('k', 'w', 'task:a-rather-long-scope', 1, 1), "
                    "('k', 'x', 'user', 1, 1)");
  const StatsOutcome r = stats({"--db", db_});
  ASSERT_EQ(r.error, "");
  EXPECT_NE(r.out.find("      task:a-rather-long-scope 2\n      user           1\n"), std::string::npos) << r.out;
}

TEST_F(StatsRowsTest, PredictionLine) {
  auto add = [&](const char* resolved_at, const char* correct) {
    test::exec_sql(*store_, std::string("INSERT INTO pending_predictions (created_at, option_a, option_b, verdict, "
                                           "method, confidence, resolved_at, correct) VALUES (1, 'a', 'b', "
                                           "'prefer_a', 'm', 0.5, ") +
                                   resolved_at + ", " + correct + ")");
  };
  // A database with no predictions prints no prediction line.
  EXPECT_EQ(line_starting(stats({"--db", db_}).out, "  predictions:"), "(none)");
  // Each `add` inserts one prediction; a NULL `resolved_at` keeps it pending.
  add("NULL", "NULL");
  EXPECT_EQ(line_starting(stats({"--db", db_}).out, "  predictions:"), "  predictions:       0 resolved · 1 pending");
  add("5", "NULL");  // resolved but unresolvable
  EXPECT_EQ(line_starting(stats({"--db", db_}).out, "  predictions:"),
            "  predictions:       1 resolved (n/a accuracy, 1 ambiguous) · 1 pending");
  add("5", "1");
  add("5", "1");
  add("5", "0");
  // Four resolved, one of them ambiguous, leaves three decisive with two correct, shown as 67%.
  EXPECT_EQ(line_starting(stats({"--db", db_}).out, "  predictions:"),
            "  predictions:       4 resolved (67% accuracy, 1 ambiguous) · 1 pending");
}

TEST_F(StatsRowsTest, LatestMemoryOutsideTheDateRangePrintsTheNumber) {
  // The largest 64-bit value cannot be shown as a date, so the line prints the raw number.
  test::exec_sql(*store_, "INSERT INTO chunks (id, text, created_at) VALUES ('c', 't', 9223372036854775807)");
  EXPECT_EQ(line_starting(stats({"--db", db_}).out, "  latest memory:"),
            "  latest memory:     9223372036854775807");
}

TEST_F(StatsRowsTest, AGroupedQueryErrorEndsTheReportWhereItStands) {
  // A scope stored as a blob is no text: the scope rows cannot be read.
  test::exec_sql(*store_, "INSERT INTO agent_facts (key, value, scope, created_at, updated_at) "
                             "VALUES ('k', 'v', CAST('task:x' AS BLOB), 1, 1)");
  const StatsOutcome r = stats({"--db", db_});
  EXPECT_NE(r.error, "");
  // The facts line is printed before the scope query runs, so the output ends there and no later
  // lines appear.
  EXPECT_TRUE(r.out.ends_with("  facts:             1 active · 0 superseded/invalidated\n")) << r.out;
}

}  // namespace
}  // namespace quorvane::cli
