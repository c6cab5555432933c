// Prediction resolution and the contradiction pass that follow a recorded decision.
#include "core/memory/decision_followups.h"

#include <string>
#include <vector>

#include "core/store/embeddings.h"
#include "core/store/polarity.h"
#include "core/util/clock.h"

namespace quorvane::memory {
namespace {

// An edge's outcome counts as negative when its stored polarity says so, or,
// with none stored, when its text carries a failure signal.
bool outcome_negative(const std::optional<std::string>& stored, std::string_view outcome) {
  if (stored) return *stored == "negative";
  return store::signal_word_polarity(outcome) == store::Polarity::kNegative;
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
  auto pc = store.write_conn();
  if (!pc.ok()) return 0;
  store::Connection& db = pc->get();
  const std::int64_t now = unix_now();

  // Every matching row is read before any is updated.
  auto rows = store::CausalStore::pending_predictions_naming(db, decision);
  if (!rows.ok()) return 0;
  std::uint64_t resolved = 0;
  for (const auto& row : *rows) {
    const std::string_view chosen = row.option_a == decision ? "a" : "b";
    auto changed = store::CausalStore::resolve_prediction(db, row.id, now, chosen, polarity,
                                                          prediction_correct(row.verdict, chosen, polarity));
    if (!changed.ok()) break;
    // A row another caller resolved first is left as it is, and not ours to count.
    if (*changed) ++resolved;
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

  // Collected during the walk and closed after it, so no update runs under
  // the open select; a row that cannot be read ends the walk, and what was
  // found before it is still closed.
  std::vector<std::int64_t> contradicted;
  (void)store::CausalStore::scan_embedded_edges_except(db, decision, [&](const store::CausalStore::EmbeddedEdge& e) {
    if (e.outcome_polarity && *e.outcome_polarity != "negative") return true;  // cheap test first
    auto old = store::blob_to_embedding(e.vector);
    if (!old.ok() || old->size() != vector.size()) return true;
    // cosine_similarity gives 0 for a zero norm, which never reaches the bar.
    if (store::cosine_similarity(vector, *old) < kContradictionSimilarity) return true;
    if (outcome_negative(e.outcome_polarity, e.outcome)) contradicted.push_back(e.id);
    return true;
  });

  std::uint64_t closed = 0;
  if (contradicted.empty()) return 0;
  // The scan reads without the write gate; the closing writes queue at it.
  store::GatedWrite gate(*store.pool());
  for (std::int64_t id : contradicted) {
    auto changed = store::CausalStore::close_live_edge(db, id, now);
    if (!changed.ok()) break;
    if (*changed) ++closed;
  }
  return closed;
}

}  // namespace quorvane::memory
