#include "tests/support/query_plan_lines.h"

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

}  // namespace quorvane::test
