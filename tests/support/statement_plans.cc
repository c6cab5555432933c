/*
 * Runs each plan case with the log cleared and turns every data statement it recorded into EXPLAIN
 * QUERY PLAN text, which is then compared with the case's expected list. gtest expectations are
 * used, so a failing case still lets the later ones run.
 */
#include "tests/support/statement_plans.h"

#include <gtest/gtest.h>

namespace quorvane::test {
namespace {

// The match is case-sensitive and anchored at the very start, so lowercase keywords or leading
// whitespace make a statement count as not a data statement.
bool is_data_statement(std::string_view sql) {
  for (std::string_view head : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"}) {
    if (sql.starts_with(head)) return true;
  }
  return false;
}

// Column 3 of each plan row is its detail text, and the rows are joined with " / ". An unreadable
// detail becomes "?". A prepare or step error becomes one "error: ..." entry, which then shows up
// in the compared list.
std::string explain(store::Connection& conn, const std::string& sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st.ok()) return "error: " + st.error().chain();
  std::string out;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return "error: " + row.error().chain();
    if (!*row) return out;
    auto detail = st->text(3);
    if (!out.empty()) out += " / ";
    out += detail.ok() ? *detail : "?";
  }
}

}  // namespace

void expect_statement_plans(StatementLog& log, store::Connection& conn, std::span<const PlanCase> cases) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    EXPECT_TRUE(c.run());
    std::vector<std::string> plans;
    std::string statements;
    // An empty needle matches every text. The EXPLAINs run below are logged too, but they start
    // with EXPLAIN and are cleared before the next case.
    for (const std::string& sql : log.texts_containing("")) {
      if (!is_data_statement(sql)) continue;
      plans.push_back(explain(conn, sql));
      statements += sql + "\n\n";
    }
    EXPECT_EQ(plans, c.plans) << statements;
  }
}

}  // namespace quorvane::test
