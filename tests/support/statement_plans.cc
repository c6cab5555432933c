#include "tests/support/statement_plans.h"

namespace quorvane::test {
namespace {

bool is_data_statement(std::string_view sql) {
  for (std::string_view head : {"SELECT", "INSERT", "UPDATE", "DELETE", "WITH"}) {
    if (sql.starts_with(head)) return true;
  }
  return false;
}

std::string explain(store::Connection& conn, const std::string& sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  if (!st.ok()) return "error: " + st.error().chain();
  std::string out;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return "error: " + row.error().chain();
    if (!*row) return out;
    auto detail = st->text(3);
    if (!out.empty()) out += " / ";
    out += detail.ok() ? *detail : "?";
  }
}

}  // namespace

std::vector<LoggedPlan> plans_of_logged(const StatementLog& log, store::Connection& conn) {
  std::vector<LoggedPlan> out;
  for (const std::string& sql : log.texts_containing("")) {
    if (!is_data_statement(sql)) continue;
    out.push_back({sql, explain(conn, sql)});
  }
  return out;
}

std::vector<std::string> plan_texts(const std::vector<LoggedPlan>& plans) {
  std::vector<std::string> out;
  for (const LoggedPlan& p : plans) out.push_back(p.plan);
  return out;
}

std::string logged_sql(const std::vector<LoggedPlan>& plans) {
  std::string out;
  for (const LoggedPlan& p : plans) out += p.sql + "\n\n";
  return out;
}

}  // namespace quorvane::test
