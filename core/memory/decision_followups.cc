// Prediction resolution and the contradiction pass that follow a recorded decision.
#include "core/memory/decision_followups.h"

#include <string>
#include <vector>

#include "core/store/embeddings.h"
#include "core/store/polarity.h"
#include "core/store/rows.h"
#include "core/util/clock.h"

namespace quorvane::memory {
namespace {

struct PendingMatch {
  std::int64_t id = 0;
  std::string verdict;
  std::string option_a;
};

// Every pending row naming `decision`, all read before any is updated.
Result<std::vector<PendingMatch>> read_pending_matches(store::Connection& db, std::string_view decision) {
  QV_ASSIGN(store::Statement st, db.cached("SELECT id, verdict, option_a, option_b FROM pending_predictions\n"
                                           "             WHERE resolved_at IS NULL AND (option_a = ?1 OR option_b "
                                           "= ?2)"));
  st.bind_all(decision, decision);
  return store::collect_rows<PendingMatch>(st, [](const store::Statement& r) -> Result<PendingMatch> {
    PendingMatch m;
    QV_ASSIGN(m.id, r.int64(0));
    QV_ASSIGN(m.verdict, r.text(1));
    QV_ASSIGN(m.option_a, r.text(2));
    return m;
  });
}

// An edge's outcome counts as negative when its stored polarity says so, or,
// with none stored, when its text carries a failure signal.
bool outcome_negative(const std::optional<std::string>& stored, std::string_view outcome) {
  if (stored) return *stored == "negative";
  return store::signal_word_polarity(outcome) == store::Polarity::Negative;
}

}  // namespace

std::optional<std::int64_t> prediction_correct(std::string_view verdict, std::string_view chosen,
                                               std::string_view polarity) {
  if (verdict == "no_difference") return std::nullopt;
  if (polarity != "positive" && polarity != "negative") return std::nullopt;
  const std::string_view preferred = verdict == "prefer_a" ? "a" : "b";
  const bool took_preferred = chosen == preferred;
  // Right when the preferred option went well, or the other option went badly.
  return (polarity == "positive") == took_preferred ? 1 : 0;
}

std::uint64_t resolve_pending_predictions(const store::CausalStore& store, std::string_view decision,
                                          std::string_view polarity) {
  auto pc = store.conn();
  if (!pc.ok()) return 0;
  store::Connection& db = pc->get();
  const std::int64_t now = unix_now();

  auto rows = read_pending_matches(db, decision);
  if (!rows.ok()) return 0;

  std::uint64_t resolved = 0;
  for (const PendingMatch& row : *rows) {
    const std::string_view chosen = row.option_a == decision ? "a" : "b";
    const std::optional<std::int64_t> correct = prediction_correct(row.verdict, chosen, polarity);
    auto st = db.cached("UPDATE pending_predictions\n"
                        "                 SET resolved_at = ?2, resolved_option = ?3, actual_polarity = ?4, "
                        "correct = ?5\n"
                        "                 WHERE id = ?1 AND resolved_at IS NULL");
    if (!st.ok()) break;
    st->bind_all(row.id, now, chosen, polarity, correct);
    if (!st->run().ok()) break;
    // The guard leaves a row another caller resolved first untouched: not ours to count.
    if (db.changes() == 1) ++resolved;
  }
  return resolved;
}

std::uint64_t retire_contradicted_edges(const store::CausalStore& store, std::string_view decision,
                                        std::string_view polarity, std::span<const float> vector) {
  // Only a success contradicts a failure; any other outcome leaves every edge as it is.
  if (polarity != "positive" || vector.empty()) return 0;
  auto pc = store.conn();
  if (!pc.ok()) return 0;
  store::Connection& db = pc->get();
  const std::int64_t now = unix_now();

  // Collected first and closed after the scan, so no update runs under the open select.
  std::vector<std::int64_t> contradicted;
  {
    auto st = db.cached("SELECT ce.id, ct.text, ce.outcome_polarity, ee.vector\n"
                        "             FROM causal_edges ce\n"
                        "             JOIN chunks cf ON cf.id = ce.from_id\n"
                        "             JOIN chunks ct ON ct.id = ce.to_id\n"
                        "             JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
                        "             WHERE cf.text != ?1 AND ce.valid_to IS NULL");
    if (!st.ok()) return 0;
    st->bind(1, decision);
    for (;;) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      auto id = st->int64(0);
      auto outcome = st->text(1);
      auto stored = st->opt_text(2);
      auto blob = st->blob(3);
      if (!id.ok() || !outcome.ok() || !stored.ok() || !blob.ok()) break;
      if (*stored && **stored != "negative") continue;  // cheap test before the vector
      auto old = store::blob_to_embedding(*blob);
      if (!old.ok() || old->size() != vector.size()) continue;
      // cosine_similarity gives 0 for a zero norm, which never reaches the bar.
      if (store::cosine_similarity(vector, *old) < kContradictionSimilarity) continue;
      if (!outcome_negative(*stored, *outcome)) continue;
      contradicted.push_back(*id);
    }
  }

  std::uint64_t closed = 0;
  for (std::int64_t id : contradicted) {
    auto st = db.cached("UPDATE causal_edges SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL");
    if (!st.ok()) break;
    st->bind_all(now, id);
    if (!st->run().ok()) break;
    closed += static_cast<std::uint64_t>(db.changes());
  }
  return closed;
}

}  // namespace quorvane::memory
