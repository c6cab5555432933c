/*
 * Runs the SQL reads behind the activation graph: sizing and whole-table scans for a load, a delta
 * of rows changed after a load, and the live links between two chunks. The scan functions step one
 * prepared statement and pass each row to the visitor through one reused view struct whose
 * string_views point into SQLite's current row, so a visitor must copy whatever it keeps.
 * read_graph_changes and read_pair_link_rows check out their own pooled connection and use cached
 * statements; the others run on the caller's connection. Anonymous-namespace helpers turn NULL
 * sums, missing tables and absent rows into zero or empty results.
 */
#include "core/store/graph_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "core/store/rows.h"
#include "core/store/store.h"
#include "core/util/clock.h"

namespace quorvane::store {
namespace {

// A TEXT column as a view valid until the next step; any other storage class
// is the database layer's type error.
Result<std::string_view> text_at(const Statement& st, int col) {
  // A non-TEXT value, NULL included, takes its error from text(), so it reports the same type
  // error a copying read would.
  if (st.column_type(col) != SQLITE_TEXT) return st.text(col).error();
  return st.text_view(col);
}

// Reads one row of counts or sums (NULL as 0) into `out`.
Status read_sizes(Statement& st, std::initializer_list<std::size_t*> out) {
  QV_ASSIGN(bool row, st.step());
  // An aggregate query without GROUP BY always yields one row, so this only guards; the outputs
  // then stay as they were.
  if (!row) return {};
  int col = 0;
  for (std::size_t* value : out) {
    // SUM over an empty table is NULL, read as 0, and a negative value is clamped to 0 before the
    // cast so it cannot wrap to a huge size_t: NULL gives 0, -5 gives 0, 42 gives 42.
    QV_ASSIGN(std::optional<std::int64_t> v, st.opt_int64(col++));
    *value = static_cast<std::size_t>(std::max<std::int64_t>(0, v.value_or(0)));
  }
  return {};
}

// Rows (from_id, to_id, weight) of `sql` when `table` exists.
Status each_link_row(Connection& conn, std::string_view table, std::string_view sql,
                     const std::function<Status(const LinkRowView&)>& visit) {
  // A missing table is not an error: the visitor is never called and the read succeeds.
  QV_ASSIGN(bool exists, table_exists(conn, table));
  if (!exists) return {};
  QV_ASSIGN(Statement st, conn.prepare(sql));
  // Reused for every row; its views are overwritten by the next step, which is why they are valid
  // only during the visit.
  LinkRowView r;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(r.from_id, text_at(st, 0));
    QV_ASSIGN(r.to_id, text_at(st, 1));
    QV_ASSIGN(r.weight, st.real(2));
    QV_TRY(visit(r));
  }
}

// Whether the chunk ?1 ends causal edges (first column) and live ones
// (second). "+valid_to" keeps the planner on the endpoint indexes.
constexpr std::string_view kChunkEnds =
    "SELECT EXISTS (SELECT 1 FROM causal_edges WHERE from_id = ?1)\n"
    "           OR EXISTS (SELECT 1 FROM causal_edges WHERE to_id = ?1),\n"
    "       EXISTS (SELECT 1 FROM causal_edges WHERE from_id = ?1 AND +valid_to IS NULL)\n"
    "           OR EXISTS (SELECT 1 FROM causal_edges WHERE to_id = ?1 AND +valid_to IS NULL)";

// A chunk is retired when it ends at least one causal edge and none of those edges is live; a
// chunk with no edges is not. Two invalidated edges give true; one live and one invalidated give
// false.
Result<bool> retired_chunk(Connection& c, std::string_view chunk_id) {
  QV_ASSIGN(Statement st, c.cached(kChunkEnds));
  st.bind(1, chunk_id);
  QV_ASSIGN(bool row, st.step());
  // The EXISTS expressions always produce one row, so this only guards.
  if (!row) return false;
  QV_ASSIGN(std::int64_t ends, st.int64(0));
  QV_ASSIGN(std::int64_t ends_live, st.int64(1));
  return ends != 0 && ends_live == 0;
}

// The single count of a prepared COUNT(*) row, added to `out`.
Status add_count(Statement& st, std::int64_t& out) {
  // Adds rather than assigns, so `out` keeps what it held; a missing row adds nothing.
  QV_ASSIGN(bool row, st.step());
  if (row) {
    QV_ASSIGN(std::int64_t n, st.int64(0));
    out += n;
  }
  return {};
}

}  // namespace

// ---- the graph load -----------------------------------------------------------

Result<GraphLoadSizes> read_graph_load_sizes(Connection& conn) {
  GraphLoadSizes s;
  {
    // CAST to BLOB makes LENGTH count bytes instead of characters, which is what buffer sizes
    // need: "é" is one character but two bytes in UTF-8.
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*), SUM(LENGTH(CAST(id AS BLOB))), "
                                         "SUM(LENGTH(CAST(text AS BLOB))) FROM chunks"));
    QV_TRY(read_sizes(st, {&s.chunks, &s.chunk_key_bytes, &s.chunk_text_bytes}));
  }
  {
    // Only live facts are sized, the same rows each_valid_fact_row later visits.
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*), SUM(LENGTH(CAST(key AS BLOB)) + "
                                         "LENGTH(CAST(value AS BLOB)) + LENGTH(CAST(scope AS BLOB)) + 10) "
                                         "FROM agent_facts WHERE valid_to IS NULL"));
    QV_TRY(read_sizes(st, {&s.facts, &s.fact_bytes}));
  }
  {
    // Every edge, live or not, matching what each_causal_edge_row visits.
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM causal_edges"));
    QV_TRY(read_sizes(st, {&s.edges}));
  }
  return s;
}

Result<HighWaterMarks> read_high_water_marks(Connection& conn) {
  HighWaterMarks m;
  // COALESCE turns the NULL MAX of an empty table into 0, so passing these marks back to
  // read_graph_changes fetches every row with a positive id.
  QV_ASSIGN(m.max_edge_id, conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM causal_edges"));
  QV_ASSIGN(m.max_fact_id, conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM agent_facts"));
  return m;
}

Result<std::int64_t> read_data_version(Connection& conn) { return conn.query_int64("PRAGMA data_version"); }

Status each_chunk_row(Connection& conn, const std::function<Status(const ChunkRowView&)>& visit) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT id, text, created_at, q_value FROM chunks"));
  ChunkRowView r;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(r.id, text_at(st, 0));
    QV_ASSIGN(r.text, text_at(st, 1));
    QV_ASSIGN(r.created_at, st.int64(2));
    QV_ASSIGN(r.q_value, st.real(3));
    QV_TRY(visit(r));
  }
}

Status each_causal_edge_row(Connection& conn, const std::function<Status(const CausalEdgeRowView&)>& visit) {
  // Ordered by event_time so a visitor replaying edges sees earlier events first.
  QV_ASSIGN(Statement st, conn.prepare("SELECT from_id, to_id, relation, confidence, valid_to, task_tag\n"
                                       "                 FROM causal_edges ORDER BY event_time ASC"));
  CausalEdgeRowView r;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(r.from_id, text_at(st, 0));
    QV_ASSIGN(r.to_id, text_at(st, 1));
    QV_ASSIGN(r.relation, text_at(st, 2));
    QV_ASSIGN(r.confidence, st.real(3));
    QV_ASSIGN(r.valid_to, st.opt_int64(4));
    // Cleared each row because the struct is reused; otherwise a NULL task_tag would keep the
    // previous row's tag.
    r.task_tag.reset();
    // NULL is checked before text_at, which would report it as a type error.
    if (!st.is_null(5)) {
      QV_ASSIGN(r.task_tag, text_at(st, 5));
    }
    QV_TRY(visit(r));
  }
}

Status each_valid_fact_row(Connection& conn, const std::function<Status(const FactRowView&)>& visit) {
  QV_ASSIGN(Statement st,
            conn.prepare("SELECT id, key, value, scope, confidence FROM agent_facts WHERE valid_to IS NULL"));
  FactRowView r;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(r.id, st.int64(0));
    QV_ASSIGN(r.key, text_at(st, 1));
    QV_ASSIGN(r.value, text_at(st, 2));
    QV_ASSIGN(r.scope, text_at(st, 3));
    QV_ASSIGN(r.confidence, st.real(4));
    QV_TRY(visit(r));
  }
}

Status each_live_meta_edge_row(Connection& conn, const std::function<Status(const LinkRowView&)>& visit) {
  return each_link_row(conn, "meta_causal_edges",
                       "SELECT from_id, to_id, confidence FROM meta_causal_edges WHERE valid_to IS NULL", visit);
}

Status each_cooccurrence_row(Connection& conn, const std::function<Status(const LinkRowView&)>& visit) {
  return each_link_row(conn, "cooccurrence_edges", "SELECT from_id, to_id, weight FROM cooccurrence_edges", visit);
}

// ---- the catch-up delta -------------------------------------------------------

Result<GraphChanges> read_graph_changes(const CausalStore& store, std::int64_t since, std::int64_t max_edge_id,
                                        std::int64_t max_fact_id) {
  QV_ASSIGN(PooledConn conn, store.read_conn());
  Connection& db = conn.get();
  GraphChanges delta;
  // Taken before any read, and the retirement queries below use >=, so a caller that passes
  // read_at as the next `since` still sees rows retired while these reads ran.
  delta.read_at = unix_now();
  // The marks returned are the table maxima at this point, not the caller's inputs, so the next
  // call starts above everything seen here.
  QV_ASSIGN(HighWaterMarks marks, read_high_water_marks(db));
  delta.max_edge_id = marks.max_edge_id;
  delta.max_fact_id = marks.max_fact_id;
  {
    QV_ASSIGN(Statement st, db.cached(fmt::format("SELECT {} {}\n"
                                                  "                 WHERE ce.id > ?1 AND ce.valid_to IS NULL\n"
                                                  "                 ORDER BY ce.id",
                                                  EDGE_COLUMNS, EDGE_FROM)));
    // An edge created and invalidated after the load is absent from new_edges, but its pair still
    // appears in invalidated_pairs because its valid_to is at or after `since`.
    st.bind(1, max_edge_id);
    QV_ASSIGN(delta.new_edges, collect_edges(st));
  }
  {
    QV_ASSIGN(Statement st, db.cached("SELECT from_id, to_id FROM causal_edges WHERE valid_to >= ?1"));
    st.bind(1, since);
    using Pair = std::pair<std::string, std::string>;
    QV_ASSIGN(delta.invalidated_pairs, collect_rows<Pair>(st, [](const Statement& r) -> Result<Pair> {
                QV_ASSIGN(std::string from, r.text(0));
                QV_ASSIGN(std::string to, r.text(1));
                return Pair{std::move(from), std::move(to)};
              }));
  }
  {
    QV_ASSIGN(Statement st, db.cached(fmt::format("{}\n"
                                                  "                 FROM agent_facts\n"
                                                  "                 WHERE id > ?1 AND valid_to IS NULL\n"
                                                  "                 ORDER BY id",
                                                  FACT_COLUMNS)));
    st.bind(1, max_fact_id);
    QV_ASSIGN(delta.new_facts, collect_facts(st));
  }
  {
    // Any fact retired at or after `since` is listed, whether or not it was ever loaded into the
    // graph.
    QV_ASSIGN(Statement st, db.cached("SELECT id FROM agent_facts WHERE valid_to >= ?1"));
    st.bind(1, since);
    QV_ASSIGN(delta.retired_fact_ids,
              collect_rows<std::int64_t>(st, [](const Statement& r) { return r.int64(0); }));
  }
  return delta;
}

// ---- the rows between two nodes -----------------------------------------------

Result<PairLinkRows> read_pair_link_rows(const CausalStore& store, std::string_view from_id,
                                         std::string_view to_id) {
  // Uses conn(), unlike the delta, which uses read_conn.
  QV_ASSIGN(PooledConn c, store.conn());
  PairLinkRows rows;
  {
    QV_ASSIGN(Statement st, c->cached("SELECT relation FROM causal_edges\n"
                                      "             WHERE from_id = ?1 AND to_id = ?2 AND valid_to IS NULL"));
    st.bind_all(from_id, to_id);
    QV_ASSIGN(rows.live_relations, collect_rows<std::string>(st, [](const Statement& r) { return r.text(0); }));
  }
  {
    QV_ASSIGN(Statement st, c->cached("SELECT COUNT(*) FROM meta_causal_edges\n"
                                      "             WHERE from_id = ?1 AND to_id = ?2 AND valid_to IS NULL"));
    st.bind_all(from_id, to_id);
    // The counts start at 0 in PairLinkRows, so adding sets them.
    QV_TRY(add_count(st, rows.live_meta_edges));
  }
  {
    QV_ASSIGN(Statement st, c->cached("SELECT COUNT(*) FROM cooccurrence_edges WHERE from_id = ?1 AND to_id = ?2"));
    st.bind_all(from_id, to_id);
    QV_TRY(add_count(st, rows.cooccurrence_rows));
  }
  // Both ends are checked with the same cached query on this connection; an end with no causal
  // edges at all reports false.
  QV_ASSIGN(rows.from_retired, retired_chunk(c.get(), from_id));
  QV_ASSIGN(rows.to_retired, retired_chunk(c.get(), to_id));
  return rows;
}

}  // namespace quorvane::store
