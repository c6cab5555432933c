/*
 * Checks prediction_report's text against rows written straight into pending_predictions. add()
 * turns a Prediction into an INSERT, resolved() builds finished rows, and each test compares the
 * whole report or one line of it. The tests cover the empty ledger, accuracy with ambiguous rows
 * left out, groups by method and task_tag, the order and cap of the pending list, rounding, a
 * read-only store and failing reads.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "core/memory/record_test_util.h"
#include "tests/support/store_fixture.h"

namespace quorvane::memory {
namespace {

using ::quorvane::test::exec_sql;
using test::RecordMemory;

// task_tag, resolved_at and correct go into the SQL unquoted, so a text tag needs its own quotes
// ("'db'") and "NULL" stores NULL; add() wraps option_a, option_b and method in quotes itself.
struct Prediction {
  std::int64_t created_at = 100;
  std::string option_a = "a";
  std::string option_b = "b";
  std::string task_tag = "NULL";  // SQL literal
  std::string method = "contrastive";
  std::string resolved_at = "NULL";
  std::string correct = "NULL";
};

// Every row gets verdict prefer_a and confidence 0.7; no test here changes them.
void add(const store::CausalStore& s, const Prediction& p) {
  exec_sql(s, fmt::format("INSERT INTO pending_predictions (created_at, option_a, option_b, task_tag, verdict, "
                          "method, confidence, resolved_at, correct) VALUES ({}, '{}', '{}', {}, 'prefer_a', '{}', "
                          "0.7, {}, {})",
                          p.created_at, p.option_a, p.option_b, p.task_tag, p.method, p.resolved_at, p.correct));
}

// resolved_at 200 makes the row count as resolved; correct "1" is right, "0" is wrong and "NULL"
// is ambiguous.
Prediction resolved(std::string correct, std::string tag = "'db'", std::string method = "contrastive") {
  return {.task_tag = std::move(tag), .method = std::move(method), .resolved_at = "200", .correct = std::move(correct)};
}

TEST(PredictionReport, EmptyLedger) {
  RecordMemory m;
  EXPECT_EQ(m.engine().prediction_report(),
            "📐 Prediction ledger is empty — counterfactual_query logs a prediction every time it issues a verdict; "
            "predictions resolve automatically when either option is later recorded.");
}

// Rows 1–4 are resolved: db contrastive right, db contrastive wrong, untagged contrastive right,
// and ci replay ambiguous, so accuracy is 2 of 3 judged. Pending rows 5 and 6 share a created_at
// and #6 is listed first. The 45-character option_a shows as 39 characters plus an ellipsis, a
// NULL tag prints as (none), and groups appear in name order.
TEST(PredictionReport, AccuracyGroupsAndNewestPending) {
  RecordMemory m;
  add(m.store(), resolved("1"));
  add(m.store(), resolved("0"));
  add(m.store(), resolved("1", "NULL"));
  add(m.store(), resolved("NULL", "'ci'", "replay"));
  add(m.store(), {.created_at = 300, .option_a = std::string(45, 'x'), .option_b = "keep the cache", .task_tag = "'db'"});
  add(m.store(), {.created_at = 300, .option_a = "use redis", .option_b = "use memcached"});
  EXPECT_EQ(m.engine().prediction_report(),
            "📐 Prediction ledger: 4 resolved / 2 pending\n"
            "   accuracy 2/3 (67%), 1 ambiguous excluded\n"
            "   method=contrastive: 2/3 correct (0 ambiguous)\n"
            "   method=replay: 0/0 correct (1 ambiguous)\n"
            "   task_tag=(none): 1/1 correct (0 ambiguous)\n"
            "   task_tag=ci: 0/0 correct (1 ambiguous)\n"
            "   task_tag=db: 1/2 correct (0 ambiguous)\n"
            "   pending #6 \"use redis\" vs \"use memcached\" ((none), contrastive)\n"
            "   pending #5 \"" + std::string(39, 'x') + "…\" vs \"keep the cache\" (db, contrastive)\n");
}

// Rows 1–4 have created_at 100 and rows 5–7 have 50. Newest first, with ties going to the higher
// id, the five shown are #4 to #1 and then #7, so #5 and #6 are dropped while the header still
// counts 7.
TEST(PredictionReport, OnlyPendingListsTheFiveNewest) {
  RecordMemory m;
  for (int i = 1; i <= 7; ++i) {
    add(m.store(), {.created_at = i <= 4 ? 100 : 50, .option_a = fmt::format("a{}", i), .option_b = "b",
                    .task_tag = "'t'"});
  }
  EXPECT_EQ(m.engine().prediction_report(),
            "📐 Prediction ledger: 0 resolved / 7 pending\n"
            "   pending #4 \"a4\" vs \"b\" (t, contrastive)\n"
            "   pending #3 \"a3\" vs \"b\" (t, contrastive)\n"
            "   pending #2 \"a2\" vs \"b\" (t, contrastive)\n"
            "   pending #1 \"a1\" vs \"b\" (t, contrastive)\n"
            "   pending #7 \"a7\" vs \"b\" (t, contrastive)\n");
}

// Only the second line is compared. 1/8 is 12.5% and prints 12, and 3/8 is 37.5% and prints 38, so
// halves go to the even integer.
TEST(PredictionReport, PercentagesAndUnjudgedLedgers) {
  struct Case {
    int correct, wrong, ambiguous;
    const char* accuracy;
  } cases[] = {
      {0, 0, 2, "   accuracy 0/0 (0%, no judged predictions yet), 2 ambiguous excluded\n"},
      {1, 7, 0, "   accuracy 1/8 (12%), 0 ambiguous excluded\n"},  // 12.5 goes to the even neighbour
      {3, 5, 1, "   accuracy 3/8 (38%), 1 ambiguous excluded\n"},
  };
  for (const Case& c : cases) {
    RecordMemory m;
    for (int i = 0; i < c.correct; ++i) add(m.store(), resolved("1"));
    for (int i = 0; i < c.wrong; ++i) add(m.store(), resolved("0"));
    for (int i = 0; i < c.ambiguous; ++i) add(m.store(), resolved("NULL"));
    const std::string report = m.engine().prediction_report();
    // Start of the second line; the substring runs through its newline.
    const auto first = report.find('\n') + 1;
    EXPECT_EQ(report.substr(first, report.find('\n', first) + 1 - first), c.accuracy);
  }
}

// The report only reads: a read-only store still gets it.
TEST(PredictionReport, ReadOnlyStoreStillReports) {
  RecordMemory m;
  add(m.store(), resolved("1"));
  test::make_read_only(m.store());
  EXPECT_EQ(m.engine().prediction_report(),
            "📐 Prediction ledger: 1 resolved / 0 pending\n"
            "   accuracy 1/1 (100%), 0 ambiguous excluded\n"
            "   method=contrastive: 1/1 correct (0 ambiguous)\n"
            "   task_tag=db: 1/1 correct (0 ambiguous)\n");
}

TEST(PredictionReport, Failures) {
  RecordMemory m;
  add(m.store(), resolved("1"));
  // A pending row that cannot be read leaves the pending part out, figures kept.
  exec_sql(m.store(), "INSERT INTO pending_predictions (created_at, option_a, option_b, verdict, method, confidence) "
                      "VALUES (100, x'00', 'b', 'prefer_a', 'contrastive', 0.7)");
  // The header still counts the unreadable row among the pending ones.
  EXPECT_EQ(m.engine().prediction_report(),
            "📐 Prediction ledger: 1 resolved / 1 pending\n"
            "   accuracy 1/1 (100%), 0 ambiguous excluded\n"
            "   method=contrastive: 1/1 correct (0 ambiguous)\n"
            "   task_tag=db: 1/1 correct (0 ambiguous)\n");
  // With the table gone, the whole report collapses to one failure line, unlike the partial report
  // above.
  exec_sql(m.store(), "DROP TABLE pending_predictions");
  EXPECT_EQ(m.engine().prediction_report(), "❌ Prediction report failed");
}

}  // namespace
}  // namespace quorvane::memory
