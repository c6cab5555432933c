// The scan reads ids and vectors only; the full rows (texts included) are
// read for the kept edges alone, in the same read transaction.
#include "core/memory/edge_vectors.h"

#include <fmt/format.h>

#include <unordered_map>

#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/store/vector_scan.h"

namespace quorvane::memory {

Result<std::vector<ScoredEdge>> load_edges_with_vectors(const store::CausalStore& store,
                                                        std::span<const float> query, std::uint64_t limit) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  store::Connection& db = c.get();
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(db));
  QV_ASSIGN(store::Statement scan, db.cached("SELECT ce.id, ee.vector\n"
                                             "             FROM causal_edges ce\n"
                                             "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                             "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                             "             JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
                                             "             WHERE ce.valid_to IS NULL"));
  // Best first; NaN after every number; equal scores in row order.
  store::StoredCosine cosine(query);
  store::TopK<std::int64_t> best(limit);
  for (;;) {
    auto row = scan.step();
    if (!row.ok()) return store::query_error(row.error());
    if (!*row) break;
    auto id = scan.int64(0);
    if (!id.ok()) return store::query_error(id.error());
    // The column is NOT NULL: anything but a BLOB is a damaged row.
    auto cos = cosine.of(scan, 1);
    if (!cos.ok()) return store::query_error(Error("Invalid column type at index 1: expected a blob"));
    if (!*cos) continue;  // not a whole number of floats
    best.push(**cos, *id);
  }
  const std::vector<std::pair<std::int64_t, double>> scored = std::move(best).take();
  const std::size_t keep = scored.size();

  std::vector<ScoredEdge> out;
  if (keep == 0) return out;
  std::vector<std::int64_t> ids;
  ids.reserve(keep);
  for (const auto& [id, score] : scored) ids.push_back(id);
  QV_ASSIGN(store::Statement full, db.prepare(fmt::format("SELECT {}\n"
                                                          "             FROM causal_edges ce\n"
                                                          "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                                          "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                                          "             WHERE ce.id IN (SELECT value FROM json_each(?1))",
                                                          store::EDGE_COLUMNS)));
  full.bind(1, store::json_int_array(ids));
  auto rows = store::collect_edges(full);
  if (!rows.ok()) return store::query_error(rows.error());
  (void)tx.commit();
  std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
  for (store::CausalEdge& e : *rows) by_id.emplace(e.id, &e);
  out.reserve(keep);
  for (const auto& [id, score] : scored) {
    if (auto it = by_id.find(id); it != by_id.end()) out.emplace_back(std::move(*it->second), score);
  }
  store.record_access(ids);
  return out;
}

}  // namespace quorvane::memory
