#include "core/store/embeddings.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/store/vector_scan.h"
#include "core/util/clock.h"

namespace quorvane::store {

static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian floats");

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> vector) {
  std::vector<std::uint8_t> out(vector.size() * sizeof(float));
  if (!vector.empty()) std::memcpy(out.data(), vector.data(), out.size());
  return out;
}

Result<std::vector<float>> blob_to_embedding(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) {
    return Error(fmt::format("embedding blob length {} is not a multiple of 4", bytes.size()));
  }
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

double cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) return 0.0;
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

namespace {

// Whether positions 0-7 hold what fact_from_row accepts, without reading them.
bool fact_row_types_ok(const Statement& st) {
  auto is = [&](int col, int type) { return st.column_type(col) == type; };
  return is(0, SQLITE_INTEGER) && is(1, SQLITE_TEXT) && is(2, SQLITE_TEXT) && is(3, SQLITE_TEXT) &&
         is(4, SQLITE_TEXT) && (is(5, SQLITE_FLOAT) || is(5, SQLITE_INTEGER)) && is(6, SQLITE_INTEGER) &&
         is(7, SQLITE_INTEGER);
}

}  // namespace

Status CausalStore::upsert_edge_embedding(std::int64_t edge_id, std::string_view model,
                                          std::span<const float> vector) const {
  QV_ASSIGN(PooledConn c, conn());
  QV_ASSIGN(Statement st, c->cached("INSERT INTO edge_embeddings (edge_id, model, vector, created_at)\n"
                                    "             VALUES (?1, ?2, ?3, ?4)\n"
                                    "             ON CONFLICT(edge_id) DO UPDATE SET\n"
                                    "                 model = excluded.model,\n"
                                    "                 vector = excluded.vector,\n"
                                    "                 created_at = excluded.created_at"));
  st.bind(1, edge_id).bind(2, model).bind_blob(3, embedding_to_blob(vector)).bind(4, unix_now());
  return st.run();
}

Status CausalStore::upsert_fact_embedding(std::int64_t fact_id, std::string_view model,
                                          std::span<const float> vector) const {
  QV_ASSIGN(PooledConn c, conn());
  {
    QV_ASSIGN(Statement st, c->cached("INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at)\n"
                                      "             VALUES (?1, ?2, ?3, ?4)\n"
                                      "             ON CONFLICT(fact_id) DO UPDATE SET\n"
                                      "                 model = excluded.model,\n"
                                      "                 vector = excluded.vector,\n"
                                      "                 created_at = excluded.created_at"));
    st.bind(1, fact_id).bind(2, model).bind_blob(3, embedding_to_blob(vector)).bind(4, unix_now());
    QV_TRY(st.run());
  }
  QV_ASSIGN(Statement st, c->cached("UPDATE agent_facts SET embedding_model = ?2 WHERE id = ?1"));
  st.bind(1, fact_id).bind(2, model);
  return st.run();
}

Result<std::vector<std::pair<AgentFact, double>>> CausalStore::search_facts_semantic(
    std::span<const float> query, const std::optional<std::string>& scope, std::uint64_t limit) const {
  QV_ASSIGN(PooledConn c, conn());
  std::string sql =
      "SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
      "                    f.created_at, f.updated_at, e.vector\n"
      "             FROM agent_facts f\n"
      "             JOIN agent_facts_embeddings e ON e.fact_id = f.id\n"
      "             WHERE f.valid_to IS NULL";
  if (scope) sql += " AND f.scope = ?";
  QV_ASSIGN(Statement st, c->cached(sql));
  if (scope) st.bind(1, *scope);

  // The result is every live fact sorted by score (highest first, NaN last,
  // ties in read order) and cut to `limit`. Only rows that can still make the
  // cut are materialised.
  StoredCosine cosine(query);
  TopK<AgentFact> best(limit);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    if (!fact_row_types_ok(st)) return fact_from_row(st).error();
    // A malformed vector hides the fact, never fails the search.
    QV_ASSIGN(std::optional<double> score, cosine.of(st, 8));
    if (!score || !best.admits(*score)) continue;
    QV_ASSIGN(AgentFact fact, fact_from_row(st));
    best.push(*score, std::move(fact));
  }
  return std::move(best).take();
}

}  // namespace quorvane::store
