/*
 * Converts embedding vectors to and from their stored bytes, compares them by cosine, and writes
 * and searches them for edges and facts. The upserts keep one vector row per edge or fact,
 * replacing model, vector and time on a repeat, and a fact's upsert also records the model on the
 * fact row. search_facts_semantic ranks through the vector mirror's scan of the facts corpus, then
 * reads the kept facts' rows in one query and returns them in ranked order.
 */
#include "core/store/embeddings.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/store/index/vector_mirror.h"
#include "core/store/index/vector_scan.h"
#include "core/util/clock.h"

namespace quorvane::store {

// A blob is the floats' bytes copied as they lie in memory. That matches the stored little-endian
// form only on a little-endian host, so on any other host the build stops here.
static_assert(std::endian::native == std::endian::little, "stored vectors are little-endian floats");

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> vector) {
  // Four bytes per float, so two floats make an 8-byte blob. The copy is skipped for an empty
  // vector, whose data pointer need not point anywhere.
  std::vector<std::uint8_t> out(vector.size() * sizeof(float));
  if (!vector.empty()) std::memcpy(out.data(), vector.data(), out.size());
  return out;
}

Result<std::vector<float>> blob_to_embedding(std::span<const std::uint8_t> bytes) {
  // A length that is not a multiple of 4 fails, as a 6-byte blob does. An empty blob gives an
  // empty vector.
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
  // A zero norm would divide by zero, so it scores 0. For {1,2,3} against {3,6,9}, the dot product
  // is 42 and the squared norms are 14 and 126; the square root of 1764 is 42, giving 1.
  if (na == 0.0 || nb == 0.0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

Status CausalStore::upsert_edge_embedding(std::int64_t edge_id, std::string_view model,
                                          std::span<const float> vector) const {
  QV_ASSIGN(GatedConn c, write_conn());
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
  QV_ASSIGN(GatedConn c, write_conn());
  {
    // The enclosing block ends this Statement before the next cached one is taken under the same
    // name.
    QV_ASSIGN(Statement st, c->cached("INSERT INTO agent_facts_embeddings (fact_id, model, vector, created_at)\n"
                                      "             VALUES (?1, ?2, ?3, ?4)\n"
                                      "             ON CONFLICT(fact_id) DO UPDATE SET\n"
                                      "                 model = excluded.model,\n"
                                      "                 vector = excluded.vector,\n"
                                      "                 created_at = excluded.created_at"));
    st.bind(1, fact_id).bind(2, model).bind_blob(3, embedding_to_blob(vector)).bind(4, unix_now());
    QV_TRY(st.run());
  }
  // Records the vector's model on the fact itself, so the fact row names the model of its current
  // vector.
  QV_ASSIGN(Statement st, c->cached("UPDATE agent_facts SET embedding_model = ?2 WHERE id = ?1"));
  st.bind(1, fact_id).bind(2, model);
  return st.run();
}

Result<std::vector<std::pair<AgentFact, double>>> CausalStore::search_facts_semantic(
    std::span<const float> query, const std::optional<std::string>& scope, std::uint64_t limit) const {
  // The result is every live fact (of the scope) with a vector, sorted by
  // score (highest first, NaN last, ties in id order) and cut to `limit`. A
  // live fact whose row cannot be read fails the search; a malformed vector
  // hides the fact, never fails the search.
  QV_ASSIGN(PooledConn c, conn());
  std::vector<std::pair<std::int64_t, double>> ranked;
  {
    QV_ASSIGN(VectorMirror::View view, vector_mirror_->scan(*pool_, VectorMirror::Corpus::kFacts, scope, query));
    for (std::size_t r = 0; r < view.size(); ++r) {
      // Any matching row that the mirror marks as damaged fails the whole search with that row's
      // error, before any scores are taken.
      if (view.matches(r) && view.kind(r) == VectorMirror::RowKind::kDamaged) return view.error(r);
    }
    // best takes the connection and the limit and returns (row, score) pairs in the order the
    // result keeps. The view is dropped when the block ends.
    QV_ASSIGN(auto best, view.best(c.get(), limit));
    for (const auto& [r, score] : best) ranked.emplace_back(view.id(r), score);
  }
  std::vector<std::pair<AgentFact, double>> out;
  if (ranked.empty()) return out;

  // The kept facts' rows.
  std::vector<std::int64_t> ids;
  ids.reserve(ranked.size());
  for (const auto& [id, score] : ranked) ids.push_back(id);
  QV_ASSIGN(Statement st, c->cached("SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
                                    "       f.created_at, f.updated_at\n"
                                    "  FROM agent_facts f\n"
                                    " WHERE f.id IN (SELECT value FROM json_each(?1))"));
  // The ids travel as one JSON array parameter that json_each expands, so any number of ids fits
  // in one statement.
  st.bind(1, json_int_array(ids));
  // The IN query returns rows in no set order, so they are keyed by id and the output follows
  // ranked instead.
  std::unordered_map<std::int64_t, AgentFact> rows;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(AgentFact fact, fact_from_row(st));
    const std::int64_t id = fact.id;
    rows.emplace(id, std::move(fact));
  }
  out.reserve(ranked.size());
  for (const auto& [id, score] : ranked) {
    // A fact deleted since the mirror caught up is left out.
    if (auto it = rows.find(id); it != rows.end()) out.emplace_back(std::move(it->second), score);
  }
  return out;
}

}  // namespace quorvane::store
