// The scores come from the store's vector mirror; the full rows (texts
// included) are read for the kept edges alone.
#include "core/memory/edge_vectors.h"

#include <unordered_map>

#include "core/store/memory_reads.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "core/store/index/vector_scan.h"

namespace quorvane::memory {

Result<std::vector<ScoredEdge>> load_edges_with_vectors(const store::CausalStore& store,
                                                        std::span<const float> query, std::uint64_t limit) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  store::Connection& db = c.get();
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(db));
  // Live edges whose two chunks exist, with a vector, in id order. Best
  // first; NaN after every number; equal scores in row order.
  std::vector<std::pair<std::int64_t, double>> scored;
  {
    QV_ASSIGN(store::VectorMirror::View view,
              store.vector_mirror().scan(*store.pool(), store::VectorMirror::Corpus::kEdges, std::nullopt, query));
    for (std::size_t r = 0; r < view.size(); ++r) {
      // The column is NOT NULL: anything but a BLOB is a damaged row.
      if (view.kind(r) == store::VectorMirror::RowKind::kDamaged) {
        return store::query_error(Error("Invalid column type at index 1: expected a blob"));
      }
    }
    // Rows whose blob is not a whole number of floats are left out.
    auto best = view.best(db, limit);
    if (!best.ok()) return store::query_error(best.error());
    for (const auto& [r, score] : *best) scored.emplace_back(view.id(r), score);
  }
  const std::size_t keep = scored.size();

  std::vector<ScoredEdge> out;
  if (keep == 0) return out;
  std::vector<std::int64_t> ids;
  ids.reserve(keep);
  for (const auto& [id, score] : scored) ids.push_back(id);
  QV_ASSIGN(std::vector<store::CausalEdge> rows, store::edges_by_ids(db, ids));
  (void)tx.commit();
  std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
  for (store::CausalEdge& e : rows) by_id.emplace(e.id, &e);
  out.reserve(keep);
  for (const auto& [id, score] : scored) {
    if (auto it = by_id.find(id); it != by_id.end()) out.emplace_back(std::move(*it->second), score);
  }
  store.record_access(ids);
  return out;
}

}  // namespace quorvane::memory
