// The plan SQLite picks for a statement, as the detail lines of "EXPLAIN
// QUERY PLAN" in order ("SEARCH ce USING INDEX idx_causal_from (from_id=?)",
// ...), for tests that pin the plans of hot statements. An unpreparable
// statement yields one line with SQLite's error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite.h"

namespace quorvane::test {

std::vector<std::string> query_plan_lines(store::Connection& conn, std::string_view sql);

}  // namespace quorvane::test
