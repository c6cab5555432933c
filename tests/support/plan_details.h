// The plan SQLite picks for a statement, as text, so that a test can pin the
// plans of the statements a code path runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite.h"

namespace quorvane::test {

// The detail column of every row of "EXPLAIN QUERY PLAN `sql`" on `conn`,
// joined by " | " (parameters read as NULL); "cannot explain: {error}" when
// the statement cannot be prepared or stepped.
std::string plan_details(store::Connection& conn, std::string_view sql);

// Checks `pinned` (SQL text -> plan_details) against the texts that `ran`
// (e.g. StatementLog::texts_containing("")): one line for each pinned text
// that did not run ("not run: {sql}") and for each whose plan on `conn`
// differs ("{sql}\n  plan:   {now}\n  pinned: {pinned}"); empty when all hold.
std::vector<std::string> plan_mismatches(store::Connection& conn, const std::vector<std::string>& ran,
                                         const std::map<std::string, std::string>& pinned);

}  // namespace quorvane::test
