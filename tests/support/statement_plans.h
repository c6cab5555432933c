// The query plans of the data statements an operation ran, as text, for
// tests that pin the plans of hot statements.
//
// With a StatementLog alive before the store opens, a test lists cases (an
// operation and the plans it must run) and calls expect_statement_plans:
// each case runs with the log cleared before it, must succeed, and must
// have run exactly the expected plans, one entry per distinct SELECT,
// INSERT, UPDATE, DELETE or WITH statement in the order they first ran,
// each the detail lines of "EXPLAIN QUERY PLAN" on `conn` joined by " / ".
// Other statements (transactions, pragmas, the EXPLAINs themselves) are
// left out. A failure names the case and prints the statements it ran.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "tests/support/query_plans.h"

namespace quorvane::test {

struct PlanCase {
  std::string what;
  std::function<bool()> run;  // true when the operation succeeded
  std::vector<std::string> plans;
};

void expect_statement_plans(StatementLog& log, store::Connection& conn, std::span<const PlanCase> cases);

}  // namespace quorvane::test
