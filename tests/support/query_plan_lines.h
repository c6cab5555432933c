// The plan SQLite picks for a statement, as the detail lines of "EXPLAIN
// QUERY PLAN" in order ("SEARCH ce USING INDEX idx_causal_from (from_id=?)",
// ...), for tests that pin the plans of hot statements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "tests/support/query_plans.h"

namespace quorvane::test {

// The plan of `sql` on `conn`; an unpreparable statement yields one line
// with SQLite's error.
std::vector<std::string> query_plan_lines(store::Connection& conn, std::string_view sql);

// A statement an operation ran, known by a piece of its text found in no
// other it ran, and the plan it must keep.
struct PinnedPlan {
  std::string needle;
  std::vector<std::string> plan;
};

// Fails the running test unless, for each pin, `log` recorded exactly one
// statement containing its needle and that statement's plan on `conn` is
// the pinned one.
void expect_pinned_plans(const StatementLog& log, store::Connection& conn, std::span<const PinnedPlan> pins);

}  // namespace quorvane::test
