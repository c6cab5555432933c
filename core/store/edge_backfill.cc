// Reads and writes of the confidence, polarity and embedding backfills.
#include "core/store/edge_backfill.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "core/store/rows.h"

namespace quorvane::store {
namespace {

// Live edges with no edge_embeddings row, since the LEFT JOIN leaves ee NULL where none exists.
// There is no LIMIT here; id_joined_text_rows appends one only for a nonzero limit.
constexpr std::string_view kEdgesWithoutEmbedding =
    "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
    "             JOIN chunks cf ON cf.id = ce.from_id\n"
    "             JOIN chunks ct ON ct.id = ce.to_id\n"
    "             LEFT JOIN edge_embeddings ee ON ee.edge_id = ce.id\n"
    "             WHERE ce.valid_to IS NULL AND ee.edge_id IS NULL\n"
    "             ORDER BY ce.id ASC";
// The same anti-join for live facts against agent_facts_embeddings.
constexpr std::string_view kFactsWithoutEmbedding =
    "SELECT f.id, f.key, f.value FROM agent_facts f\n"
    "             LEFT JOIN agent_facts_embeddings fe ON fe.fact_id = f.id\n"
    "             WHERE f.valid_to IS NULL AND fe.fact_id IS NULL\n"
    "             ORDER BY f.id ASC";

// A count as a bound integer: values past the signed range are capped.
std::int64_t capped(std::uint64_t n) {
  // A huge unsigned limit binds as the largest int64 instead of wrapping to a negative number;
  // UINT64_MAX binds as 9223372036854775807.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// The rows of `sql` through `collect`, with ?1 bound to `limit` when given;
// a statement that cannot be prepared or a row that cannot be read is a
// query error.
template <class Collect>
auto limited_rows(const CausalStore& store, std::string_view sql, std::optional<std::int64_t> limit,
                  Collect&& collect) -> decltype(collect(std::declval<Statement&>())) {
  // Each call checks out its own connection.
  QV_ASSIGN(PooledConn c, store.conn());
  auto st = c->prepare(sql);
  if (!st.ok()) return query_error(st.error());
  // ?1 is bound only when a limit is given, which callers pair with SQL that has a LIMIT ?1.
  if (limit) st->bind(1, *limit);
  auto rows = collect(*st);
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

// (id, "first second") rows of `query`, at most `limit` when above 0.
Result<std::vector<std::pair<std::int64_t, std::string>>> id_joined_text_rows(const CausalStore& store,
                                                                            std::string_view query,
                                                                            std::uint64_t limit) {
  // A limit of 0 runs the query as written and returns every row. Otherwise " LIMIT ?1" is
  // appended, so 10 yields the first ten rows by id.
  if (limit == 0) return limited_rows(store, query, std::nullopt, collect_id_joined_text);
  return limited_rows(store, std::string(query) + " LIMIT ?1", capped(limit), collect_id_joined_text);
}

}  // namespace

Result<std::vector<EdgeToJudge>> most_confident_live_edges(const CausalStore& store, std::int64_t limit) {
  // The limit goes straight to LIMIT; in SQLite a negative limit means no bound.
  return limited_rows(store,
                      "SELECT ce.id, ce.task_tag, cf.text, ct.text FROM causal_edges ce\n"
                      "             JOIN chunks cf ON cf.id = ce.from_id\n"
                      "             JOIN chunks ct ON ct.id = ce.to_id\n"
                      "             WHERE ce.valid_to IS NULL\n"
                      "             ORDER BY ce.confidence DESC, ce.event_time DESC, ce.id DESC LIMIT ?1",
                      limit, [](Statement& st) {
                        return collect_rows<EdgeToJudge>(st, [](const Statement& r) -> Result<EdgeToJudge> {
                          EdgeToJudge e;
                          QV_ASSIGN(e.id, r.int64(0));
                          QV_ASSIGN(e.task_tag, r.opt_text(1));
                          QV_ASSIGN(e.decision, r.text(2));
                          QV_ASSIGN(e.outcome, r.text(3));
                          return e;
                        });
                      });
}

Result<std::int64_t> write_judged_confidence(const CausalStore& store, std::int64_t edge_id, double confidence) {
  QV_ASSIGN(PooledConn c, store.conn());
  QV_ASSIGN(Statement st, c->prepare("UPDATE causal_edges SET confidence = ?1, discovered_by = ?2\n"
                                     "             WHERE id = ?3 AND valid_to IS NULL"));
  st.bind_all(confidence, "llm_inferred", edge_id);
  QV_TRY(st.run());
  // The rows this UPDATE changed, read on the same connection right after it: 1 for a live edge, 0
  // for a closed or missing one.
  return c->changes();
}

Result<std::vector<std::tuple<std::int64_t, std::string, std::string>>> live_edges_without_polarity(
    const CausalStore& store, std::uint64_t limit) {
  // A limit of 0 here binds LIMIT 0 and returns no rows, unlike the embedding reads, where 0 means
  // all.
  return limited_rows(store,
                      "SELECT ce.id, cf.text, ct.text FROM causal_edges ce\n"
                      "             JOIN chunks cf ON cf.id = ce.from_id\n"
                      "             JOIN chunks ct ON ct.id = ce.to_id\n"
                      "             WHERE ce.outcome_polarity IS NULL AND ce.valid_to IS NULL\n"
                      "             ORDER BY ce.id ASC LIMIT ?1",
                      capped(limit), collect_id_text_text);
}

Status write_outcome_polarity(const CausalStore& store, std::int64_t edge_id, std::string_view label) {
  QV_ASSIGN(PooledConn c, store.conn());
  // There is no valid_to condition, so a closed edge gets the label too.
  QV_ASSIGN(Statement st, c->prepare("UPDATE causal_edges SET outcome_polarity = ?1 WHERE id = ?2"));
  st.bind_all(label, edge_id);
  return st.run();
}

Result<std::vector<std::pair<std::int64_t, std::string>>> live_edges_without_embedding(const CausalStore& store,
                                                                                     std::uint64_t limit) {
  return id_joined_text_rows(store, kEdgesWithoutEmbedding, limit);
}

Result<std::vector<std::pair<std::int64_t, std::string>>> live_facts_without_embedding(const CausalStore& store,
                                                                                     std::uint64_t limit) {
  return id_joined_text_rows(store, kFactsWithoutEmbedding, limit);
}

}  // namespace quorvane::store
