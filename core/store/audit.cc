// Reading the recall audit back.
#include "core/store/audit.h"

#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {
namespace {

// One whole JSON document (blanks around it allowed), or null.
nlohmann::json parse_or_null(const std::string& text) {
  // The parse runs with exceptions off, so invalid text yields a discarded value, which is turned
  // into JSON null instead of failing the row.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? nlohmann::json() : value;
}

}  // namespace

// Returns the newest rows by id, at most limit of them. The limit is bound to SQLite's LIMIT,
// where a negative value means no upper bound.
Result<std::vector<RecallAuditRow>> CausalStore::recall_audit_rows(std::int64_t limit) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->prepare("SELECT id, created_at, query, task_tag, server, mode, seeds_json,\n"
                                     "                    activated_nodes, max_hop, results_json, latency_ms, "
                                     "result_count\n"
                                     "             FROM recall_audit ORDER BY id DESC LIMIT ?1"));
  st.bind(1, limit);
  return collect_rows<RecallAuditRow>(st, [](const Statement& r) -> Result<RecallAuditRow> {
    RecallAuditRow row;
    // The two JSON texts first, then the other columns in order.
    QV_ASSIGN(std::string seeds, r.text(6));
    QV_ASSIGN(std::string results, r.text(9));
    QV_ASSIGN(row.id, r.int64(0));
    QV_ASSIGN(row.created_at, r.int64(1));
    QV_ASSIGN(row.query, r.text(2));
    QV_ASSIGN(row.task_tag, r.opt_text(3));
    QV_ASSIGN(row.server, r.text(4));
    QV_ASSIGN(row.mode, r.text(5));
    QV_ASSIGN(row.activated_nodes, r.int64(7));
    QV_ASSIGN(row.max_hop, r.int64(8));
    QV_ASSIGN(row.latency_ms, r.real(10));
    QV_ASSIGN(row.result_count, r.int64(11));
    // The JSON is parsed only after every column read has succeeded. A column of the wrong type
    // fails the whole read, whereas bad JSON only nulls the field.
    row.seeds = parse_or_null(seeds);
    row.results = parse_or_null(results);
    return row;
  });
}

}  // namespace quorvane::store
