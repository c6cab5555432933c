/*
 * Lists a statement's plan steps in order and checks them against pins picked out of a
 * StatementLog by a piece of their text.
 */
#include "tests/support/query_plan_lines.h"

#include <gtest/gtest.h>

namespace quorvane::test {

std::vector<std::string> query_plan_lines(store::Connection& conn, std::string_view sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
  if (!st.ok()) return {"cannot explain: " + st.error().chain()};
  std::vector<std::string> lines;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return {"cannot explain: " + row.error().chain()};
    if (!*row) return lines;
    lines.emplace_back(st->text_view(3));
  }
}

void expect_pinned_plans(const StatementLog& log, store::Connection& conn, std::span<const PinnedPlan> pins) {
  for (const PinnedPlan& pin : pins) {
    SCOPED_TRACE(pin.needle);
    const std::vector<std::string> ran = log.texts_containing(pin.needle);
    // Zero or several matches make the needle ambiguous; the pin fails and the loop goes on, so
    // the other pins are still checked.
    if (ran.size() != 1) {
      ADD_FAILURE() << "statements containing the needle: " << testing::PrintToString(ran);
      continue;
    }
    // Streaming the SQL names the statement in the failure next to the needle's trace.
    EXPECT_EQ(query_plan_lines(conn, ran.front()), pin.plan) << ran.front();
  }
}

}  // namespace quorvane::test
