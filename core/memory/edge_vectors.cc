// The scan reads ids and vectors only; the full rows (texts included) are
// read for the kept edges alone, in the same read transaction.
#include "core/memory/edge_vectors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/store/embeddings.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::memory {
namespace {

struct Scored {
  double score;
  std::size_t seq;  // row order of the scan
  std::int64_t id;
};

// Best first; NaN after every number; equal scores in row order.
bool ahead(const Scored& a, const Scored& b) {
  const bool an = std::isnan(a.score), bn = std::isnan(b.score);
  if (an != bn) return bn;
  if (!an && a.score != b.score) return a.score > b.score;
  return a.seq < b.seq;
}

}  // namespace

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
  std::vector<Scored> scored;
  std::vector<float> vec;
  for (std::size_t seq = 0;; ++seq) {
    auto row = scan.step();
    if (!row.ok()) return store::query_error(row.error());
    if (!*row) break;
    auto id = scan.int64(0);
    if (!id.ok()) return store::query_error(id.error());
    if (scan.column_type(1) != SQLITE_BLOB && !scan.is_null(1)) {
      return store::query_error(Error("Invalid column type at index 1: expected a blob"));
    }
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(scan.raw(), 1));
    if (bytes % 4 != 0) continue;  // not a whole number of floats
    vec.resize(bytes / 4);
    if (bytes) std::memcpy(vec.data(), sqlite3_column_blob(scan.raw(), 1), bytes);
    scored.push_back({store::cosine_similarity(query, vec), seq, *id});
  }
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scored.size()));
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), ahead);
  scored.resize(keep);

  std::vector<ScoredEdge> out;
  if (keep == 0) return out;
  std::vector<std::int64_t> ids;
  ids.reserve(keep);
  for (const Scored& s : scored) ids.push_back(s.id);
  QV_ASSIGN(store::Statement full, db.prepare(fmt::format("SELECT {}\n"
                                                          "             FROM causal_edges ce\n"
                                                          "             JOIN chunks cf ON cf.id = ce.from_id\n"
                                                          "             JOIN chunks ct ON ct.id = ce.to_id\n"
                                                          "             WHERE ce.id IN (SELECT value FROM json_each(?1))",
                                                          store::EDGE_COLUMNS)));
  full.bind(1, fmt::format("[{}]", fmt::join(ids, ",")));
  auto rows = store::collect_edges(full);
  if (!rows.ok()) return store::query_error(rows.error());
  (void)tx.commit();
  std::unordered_map<std::int64_t, store::CausalEdge*> by_id;
  for (store::CausalEdge& e : *rows) by_id.emplace(e.id, &e);
  out.reserve(keep);
  for (const Scored& s : scored) {
    if (auto it = by_id.find(s.id); it != by_id.end()) out.emplace_back(std::move(*it->second), s.score);
  }
  store.record_access(ids);
  return out;
}

}  // namespace quorvane::memory
