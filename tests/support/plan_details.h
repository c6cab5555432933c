// The plan SQLite picks for a statement, as text, so that a test can pin it.
#pragma once

#include <string>
#include <string_view>

#include "core/store/sqlite.h"

namespace quorvane::test {

// The detail column of every row of "EXPLAIN QUERY PLAN `sql`" on `conn`,
// joined by " | " (parameters read as NULL); "cannot explain: {error}" when
// the statement cannot be prepared or stepped.
std::string plan_details(store::Connection& conn, std::string_view sql);

}  // namespace quorvane::test
