// The query plans of the data statements an operation ran, as text, for
// tests that pin the plans of hot statements.
//
// With a StatementLog alive before the store opens, a test clears the log,
// runs the operation, and compares plans_of_logged with the plans it
// expects: one entry per distinct SELECT, INSERT, UPDATE, DELETE or WITH
// statement, in the order they first ran, each the detail lines of
// "EXPLAIN QUERY PLAN" on `conn` joined by " / ". Other statements
// (transactions, pragmas, the EXPLAINs themselves) are left out.
#pragma once

#include <string>
#include <vector>

#include "core/store/sqlite.h"
#include "tests/support/query_plans.h"

namespace quorvane::test {

struct LoggedPlan {
  std::string sql;
  std::string plan;
};

std::vector<LoggedPlan> plans_of_logged(const StatementLog& log, store::Connection& conn);

// The plans alone, for comparing with a table of expected plans.
std::vector<std::string> plan_texts(const std::vector<LoggedPlan>& plans);
// The statements, one per paragraph, for a failure message.
std::string logged_sql(const std::vector<LoggedPlan>& plans);

}  // namespace quorvane::test
