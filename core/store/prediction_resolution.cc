// Finding and resolving the ledger's predictions about one decision.
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {

// Lists the unresolved predictions whose option_a or option_b equals the decision text exactly,
// through a cached statement on the caller's connection.
Result<std::vector<CausalStore::PredictionChoice>> CausalStore::pending_predictions_naming(Connection& conn,
                                                                                          std::string_view decision) {
  QV_ASSIGN(Statement st, conn.cached("SELECT id, verdict, option_a, option_b FROM pending_predictions\n"
                                      "             WHERE resolved_at IS NULL AND (option_a = ?1 OR option_b = ?2)"));
  // The text is bound twice, once for each numbered parameter.
  st.bind_all(decision, decision);
  return collect_rows<PredictionChoice>(st, [](const Statement& r) -> Result<PredictionChoice> {
    PredictionChoice p;
    QV_ASSIGN(p.id, r.int64(0));
    QV_ASSIGN(p.verdict, r.text(1));
    QV_ASSIGN(p.option_a, r.text(2));
    QV_ASSIGN(p.option_b, r.text(3));
    return p;
  });
}

// Stamps the resolution only while the row is still unresolved. It returns true when this call
// resolved the row and false for a missing or already-resolved id, so a repeated call never
// overwrites the first result.
Result<bool> CausalStore::resolve_prediction(Connection& conn, std::int64_t id, std::int64_t now,
                                             std::string_view option, std::string_view polarity,
                                             std::optional<std::int64_t> correct) {
  QV_ASSIGN(Statement st, conn.cached("UPDATE pending_predictions\n"
                                      "                 SET resolved_at = ?2, resolved_option = ?3, "
                                      "actual_polarity = ?4, correct = ?5\n"
                                      "                 WHERE id = ?1 AND resolved_at IS NULL"));
  // The arguments map to ?1 through ?5, in order.
  st.bind_all(id, now, option, polarity, correct);
  QV_TRY(st.run());
  // changes() counts the rows of the latest write on conn, so it has to be read before any other
  // write there.
  return conn.changes() == 1;
}

}  // namespace quorvane::store
