/*
 * Implements the consolidation run's reads and per-row writes on CausalStore. The two live-edge
 * reads share a query builder and a template that checks out a pooled connection, prepares the
 * query and maps each row, wrapping failures with query_error. The other reads prepare their own
 * statements and pass store errors through unwrapped. Every write hands write_rows a SQL text, a
 * row count and a binder for row i; the decay writes choose between two statements per row.
 */
#include "core/store/consolidation_rows.h"

#include <fmt/format.h>

#include "core/store/json_lists.h"
#include "core/store/rows.h"

namespace quorvane::store {
namespace {

// Live means valid_to IS NULL; ORDER BY ce.id gives the ascending-id order both live-edge readers
// promise. EDGE_FROM supplies the FROM clause with the ce alias the columns refer to.
std::string live_edge_query(std::string_view columns) {
  return fmt::format("SELECT {} {} WHERE ce.valid_to IS NULL ORDER BY ce.id", columns, EDGE_FROM);
}

// T is the row type and map turns the statement's current row into Result<T>; a failed prepare or
// a failed row both come back through query_error.
template <class T, class F>
Result<std::vector<T>> read_live_edge_rows(const CausalStore& store, std::string_view columns, F&& map) {
  // The connection is held until return, so the statement is stepped while it is checked out.
  QV_ASSIGN(PooledConn conn, store.conn());
  auto st = conn->prepare(live_edge_query(columns));
  if (!st.ok()) return query_error(st.error());
  auto rows = collect_rows<T>(*st, std::forward<F>(map));
  if (!rows.ok()) return query_error(rows.error());
  return rows;
}

// The valid_to IS NULL guard leaves an edge closed already with its earlier close time.
constexpr std::string_view kCloseLiveEdge = "UPDATE causal_edges SET valid_to = ?1 WHERE id = ?2 AND valid_to IS NULL";
constexpr std::string_view kSetBiasFlag = "UPDATE causal_edges SET bias_flag = ?1 WHERE id = ?2";
// Only live edges get a new access time; closed ones are not touched.
constexpr std::string_view kTouchLiveEdge =
    "UPDATE causal_edges SET last_accessed_at = ?1 WHERE id = ?2 AND valid_to IS NULL";
constexpr std::string_view kSetQValue = "UPDATE chunks SET q_value = ?1 WHERE id = ?2";
// The collect statements also close the row, so they take three parameters where the update
// statements take two.
constexpr std::string_view kCollectEdge = "UPDATE causal_edges SET confidence = ?1, valid_to = ?2 WHERE id = ?3";
constexpr std::string_view kUpdateEdge = "UPDATE causal_edges SET confidence = ?1 WHERE id = ?2";
constexpr std::string_view kCollectFact = "UPDATE agent_facts SET confidence = ?1, valid_to = ?2 WHERE id = ?3";
constexpr std::string_view kUpdateFact = "UPDATE agent_facts SET confidence = ?1 WHERE id = ?2";

// Collected rows with `collect_sql`, the other ones with `update_sql`.
Result<RowWriteOutcome> write_decay(const CausalStore& store, std::span<const DecayWrite> rows,
                                    std::string_view collect_sql, std::string_view update_sql, std::int64_t now) {
  // Index 0 is update_sql and index 1 collect_sql, matching the chooser that maps collect=true to
  // 1; swapping them would bind three values to a two-parameter statement.
  const std::string_view sqls[] = {update_sql, collect_sql};
  return write_rows(
      store, sqls, rows.size(), [&](std::size_t i) { return rows[i].collect ? std::size_t{1} : std::size_t{0}; },
      [&](Statement& st, std::size_t i) {
        const DecayWrite& r = rows[i];
        if (r.collect) {
          // Bound in the order ?1 confidence, ?2 valid_to, ?3 id.
          st.bind_all(r.confidence, now, r.id);
        } else {
          st.bind_all(r.confidence, r.id);
        }
      },
      OnRowError::kStop);
}

}  // namespace

Result<std::vector<MergeRow>> read_merge_rows(const CausalStore& store) {
  return read_live_edge_rows<MergeRow>(store, "ce.id, ce.from_id, ce.to_id, ce.relation, ce.confidence, ce.event_time",
                                       [](const Statement& r) -> Result<MergeRow> {
                                         MergeRow m;
                                         QV_ASSIGN(m.id, r.int64(0));
                                         QV_ASSIGN(m.from_id, r.text(1));
                                         QV_ASSIGN(m.to_id, r.text(2));
                                         QV_ASSIGN(m.relation, r.text(3));
                                         QV_ASSIGN(m.confidence, r.real(4));
                                         QV_ASSIGN(m.event_time, r.int64(5));
                                         return m;
                                       });
}

// last_accessed_at is read with opt_int64 because an edge never touched holds NULL there.
Result<std::vector<DecayRow>> read_decay_rows(const CausalStore& store) {
  return read_live_edge_rows<DecayRow>(store,
                                       "ce.id, ce.confidence, ce.discovered_by, ce.discovered_at, ce.last_accessed_at",
                                       [](const Statement& r) -> Result<DecayRow> {
                                         DecayRow d;
                                         QV_ASSIGN(d.id, r.int64(0));
                                         QV_ASSIGN(d.confidence, r.real(1));
                                         QV_ASSIGN(d.discovered_by, r.text(2));
                                         QV_ASSIGN(d.discovered_at, r.int64(3));
                                         QV_ASSIGN(d.last_accessed_at, r.opt_int64(4));
                                         return d;
                                       });
}

// Unlike the live-edge reads, errors here are returned without the query_error wrapping.
Result<std::vector<FactDecayRow>> read_fact_decay_rows(const CausalStore& store) {
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare("SELECT id, confidence, updated_at FROM agent_facts WHERE valid_to IS NULL"));
  return collect_rows<FactDecayRow>(st, [](const Statement& r) -> Result<FactDecayRow> {
    FactDecayRow f;
    QV_ASSIGN(f.id, r.int64(0));
    QV_ASSIGN(f.confidence, r.real(1));
    QV_ASSIGN(f.updated_at, r.int64(2));
    return f;
  });
}

// The limit goes in as parameter ?1; for example 64 returns at most 64 texts, newest first.
Result<std::vector<std::string>> recent_chunk_texts(const CausalStore& store, std::int64_t limit) {
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare("SELECT text FROM chunks ORDER BY created_at DESC LIMIT ?1"));
  st.bind(1, limit);
  return collect_rows<std::string>(st, [](const Statement& r) { return r.text(0); });
}

Result<std::vector<std::pair<std::string, std::string>>> edge_chunk_ids(const CausalStore& store,
                                                                        const std::set<std::int64_t>& ids) {
  // The set already gives distinct ids in ascending order. They are bound as one JSON array, so
  // any number of ids costs one statement. An id with no matching edge yields no pair, so the
  // result can be shorter than ids.
  const std::vector<std::int64_t> list(ids.begin(), ids.end());
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement st,
            conn->prepare(fmt::format(
                "SELECT ce.from_id, ce.to_id {} WHERE ce.id IN (SELECT value FROM json_each(?1)) ORDER BY ce.id",
                EDGE_FROM)));
  st.bind(1, json_int_array(list));
  using Ends = std::pair<std::string, std::string>;
  return collect_rows<Ends>(st, [](const Statement& r) -> Result<Ends> {
    QV_ASSIGN(std::string from, r.text(0));
    QV_ASSIGN(std::string to, r.text(1));
    return Ends(std::move(from), std::move(to));
  });
}

Result<std::unordered_map<std::int64_t, std::int64_t>> live_meta_discovered_at(const CausalStore& store) {
  QV_ASSIGN(PooledConn conn, store.conn());
  QV_ASSIGN(Statement st, conn->prepare("SELECT id, discovered_at FROM meta_causal_edges WHERE valid_to IS NULL"));
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    // The map is returned once step reports no more rows; any step or column error returns instead
    // and the partial map is dropped.
    if (!row) return out;
    QV_ASSIGN(std::int64_t id, st.int64(0));
    QV_ASSIGN(std::int64_t discovered_at, st.int64(1));
    out[id] = discovered_at;
  }
}

Result<std::vector<std::string>> decision_task_tags(Connection& conn, std::string_view from_id,
                                                    std::string_view to_id) {
  // Both parameters are matched against from_id only, so these are the tags of edges leaving
  // either chunk.
  QV_ASSIGN(Statement st,
            conn.cached("SELECT DISTINCT task_tag FROM causal_edges\n"
                        "                 WHERE (from_id = ?1 OR from_id = ?2) AND task_tag IS NOT NULL"));
  st.bind_all(from_id, to_id);
  return collect_rows<std::string>(st, [](const Statement& r) { return r.text(0); });
}

Result<RowWriteOutcome> close_live_edges(const CausalStore& store, std::span<const std::int64_t> ids,
                                         std::int64_t now) {
  return write_rows(
      store, kCloseLiveEdge, ids.size(), [&](Statement& st, std::size_t i) { st.bind_all(now, ids[i]); },
      OnRowError::kStop);
}

Result<RowWriteOutcome> set_bias_flags(const CausalStore& store,
                                       std::span<const std::pair<std::int64_t, std::string>> flags) {
  // kSkip lets later rows go on after a failed one, where the other writes stop at the first
  // failure.
  return write_rows(
      store, kSetBiasFlag, flags.size(),
      [&](Statement& st, std::size_t i) { st.bind_all(flags[i].second, flags[i].first); }, OnRowError::kSkip);
}

Result<RowWriteOutcome> touch_live_edges(const CausalStore& store, std::span<const std::int64_t> ids,
                                         std::int64_t now) {
  return write_rows(
      store, kTouchLiveEdge, ids.size(), [&](Statement& st, std::size_t i) { st.bind_all(now, ids[i]); },
      OnRowError::kStop);
}

// chunk_id is a string_view, so the strings it views must outlive this call.
Result<RowWriteOutcome> write_q_values(const CausalStore& store, std::span<const ChunkQValue> rows) {
  return write_rows(
      store, kSetQValue, rows.size(),
      [&](Statement& st, std::size_t i) { st.bind_all(rows[i].q_value, rows[i].chunk_id); }, OnRowError::kStop);
}

Result<RowWriteOutcome> write_edge_decay(const CausalStore& store, std::span<const DecayWrite> rows, std::int64_t now) {
  return write_decay(store, rows, kCollectEdge, kUpdateEdge, now);
}

Result<RowWriteOutcome> write_fact_decay(const CausalStore& store, std::span<const DecayWrite> rows, std::int64_t now) {
  return write_decay(store, rows, kCollectFact, kUpdateFact, now);
}

}  // namespace quorvane::store
