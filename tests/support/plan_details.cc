/*
 * Turns a statement's EXPLAIN QUERY PLAN into one comparable string and checks pinned plans
 * against the statements a code path ran.
 */
#include "tests/support/plan_details.h"

#include <algorithm>

namespace quorvane::test {

std::string plan_details(store::Connection& conn, std::string_view sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + std::string(sql));
  if (!st.ok()) return "cannot explain: " + st.error().chain();
  std::string plan;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return "cannot explain: " + row.error().chain();
    if (!*row) return plan;
    if (!plan.empty()) plan += " | ";
    // Column 3 is the detail text; the id and parent columns are left out, so nesting does not
    // show in the string.
    plan += st->text_view(3);
  }
}

std::vector<std::string> plan_mismatches(store::Connection& conn, const std::vector<std::string>& ran,
                                         const std::map<std::string, std::string>& pinned) {
  std::vector<std::string> out;
  for (const auto& [sql, plan] : pinned) {
    // Only an exact text match counts, so a pinned SQL must be written as the code runs it.
    if (std::find(ran.begin(), ran.end(), sql) == ran.end()) {
      out.push_back("not run: " + sql);
      continue;
    }
    const std::string now = plan_details(conn, sql);
    if (now != plan) out.push_back(sql + "\n  plan:   " + now + "\n  pinned: " + plan);
  }
  return out;
}

}  // namespace quorvane::test
