#include "tests/support/plan_details.h"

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
    plan += st->text_view(3);
  }
}

}  // namespace quorvane::test
