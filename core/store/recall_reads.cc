/*
 * Builds and runs recall's SQL on a caller's connection: facts and causal edges by id list or by
 * chunk end, lexical index rows by token, and the audit table. Each list is bound as one JSON
 * array parameter and expanded with json_each, so one cached statement text serves any list
 * length. Statements that vary by an optional tag or scope come in two prebuilt forms from
 * one_of_two. live_index_rows adds the rule every index read shares: an id counts unless it is a
 * fact that is no longer live or, when scoped, belongs to another scope.
 */
#include "core/store/recall_reads.h"

#include <fmt/format.h>

#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {
namespace {

// The rows of `rows` (named b, with a chunk_id) that are chunks or live facts
// (of the scope, ?2) and pass `test`.
std::string live_index_rows(std::string_view rows, std::string_view test, bool scoped) {
  // Starts at FROM, so a caller puts its own SELECT list before it and may add GROUP BY or ORDER
  // BY after it.
  std::string sql = "\n             FROM ";
  sql += rows;
  // Only 'fact:' ids join a fact: substr from position 6 skips the five-character prefix, so
  // 'fact:42' looks up fact 42. Other ids get NULL af columns and pass the checks below.
  sql +=
      "\n             LEFT JOIN agent_facts af\n"
      "               ON b.chunk_id LIKE 'fact:%'\n"
      "              AND af.id = CAST(substr(b.chunk_id, 6) AS INTEGER)\n"
      "             WHERE ";
  sql += test;
  sql += "\n               AND (af.id IS NULL OR af.valid_to IS NULL)";
  // The scope is always ?2, so callers number their other parameters around it and bind ?2 only in
  // the scoped form.
  if (scoped) sql += " AND (af.id IS NULL OR af.scope = ?2)";
  return sql;
}

// Index rows of live facts (of the scope, ?2) and of chunks.
std::string live_index_where(std::string_view token_test, bool scoped) {
  return live_index_rows("bm25_index b", token_test, scoped);
}

// The text of a statement in an unscoped and a scoped (or untagged and
// tagged) form, built once.
template <class Build>
const std::string& one_of_two(bool second, Build build) {
  // Each lambda has its own type, so each call site gets its own static pair. Both forms are built
  // at once on first use, with thread-safe initialisation, and the returned reference lives for
  // the whole program.
  static const std::string forms[2] = {build(false), build(true)};
  return forms[second ? 1 : 0];
}

}  // namespace

// An id listed twice still yields its fact once, since IN only tests membership.
Result<std::vector<AgentFact>> live_facts_by_ids(Connection& conn, std::span<const std::int64_t> ids) {
  QV_ASSIGN(Statement st, conn.cached("SELECT f.id, f.key, f.value, f.scope, f.source, f.confidence,\n"
                                      "                    f.created_at, f.updated_at\n"
                                      "             FROM agent_facts f\n"
                                      "             WHERE f.valid_to IS NULL AND f.id IN (SELECT value FROM json_each(?1))"));
  st.bind(1, json_int_array(ids));
  return collect_facts(st);
}

Result<std::vector<EdgeEndsRow>> live_edges_touching(Connection& conn, std::span<const std::string> chunk_ids,
                                                     const std::optional<std::string>& task_tag) {
  // The unary plus keeps SQLite from using valid_to or task_tag for an index, so the plan stays on
  // the endpoint indexes and the tag only filters rows. ?1 appears twice but is one parameter,
  // bound once below.
  const std::string& sql = one_of_two(task_tag.has_value(), [](bool tagged) {
    return std::string(
               "SELECT ce.id, ce.from_id, ce.to_id, ce.confidence\n"
               "             FROM causal_edges ce\n"
               "             WHERE +ce.valid_to IS NULL\n"
               "               AND (ce.from_id IN (SELECT value FROM json_each(?1))\n"
               "                    OR ce.to_id IN (SELECT value FROM json_each(?1)))") +
           (tagged ? " AND +ce.task_tag = ?2" : "");
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, json_text_array(chunk_ids));
  if (task_tag) st.bind(2, *task_tag);
  return collect_rows<EdgeEndsRow>(st, [](const Statement& r) -> Result<EdgeEndsRow> {
    EdgeEndsRow row;
    QV_ASSIGN(row.id, r.int64(0));
    QV_ASSIGN(row.from_id, r.text(1));
    QV_ASSIGN(row.to_id, r.text(2));
    QV_ASSIGN(row.confidence, r.real(3));
    return row;
  });
}

Result<std::vector<EdgeEndRow>> edge_ends_among(Connection& conn, std::span<const std::string> chunk_ids) {
  const std::string json_keys = json_text_array(chunk_ids);
  std::vector<EdgeEndRow> out;
  // Two statements rather than one OR, each selecting only id and one end, so an endpoint index
  // covers it. An edge with both ends listed yields two rows, and all from-end rows come first.
  for (const char* sql : {"SELECT ce.id, ce.from_id FROM causal_edges ce\n"
                          "             WHERE ce.from_id IN (SELECT value FROM json_each(?1))",
                          "SELECT ce.id, ce.to_id FROM causal_edges ce\n"
                          "             WHERE ce.to_id IN (SELECT value FROM json_each(?1))"}) {
    QV_ASSIGN(Statement st, conn.cached(sql));
    st.bind(1, json_keys);
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      EdgeEndRow& e = out.emplace_back();
      QV_ASSIGN(e.id, st.int64(0));
      QV_ASSIGN(e.end, st.text(1));
    }
  }
  return out;
}

Result<std::vector<EdgeConfidenceRow>> live_edge_confidences(Connection& conn, std::span<const std::int64_t> ids,
                                                             const std::optional<std::string>& task_tag) {
  const std::string& sql = one_of_two(task_tag.has_value(), [](bool tagged) {
    return std::string(
               "SELECT ce.id, ce.confidence FROM causal_edges ce\n"
               "             WHERE ce.id IN (SELECT value FROM json_each(?1)) AND +ce.valid_to IS NULL") +
           (tagged ? " AND +ce.task_tag = ?2" : "");
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, json_int_array(ids));
  if (task_tag) st.bind(2, *task_tag);
  return collect_rows<EdgeConfidenceRow>(st, [](const Statement& r) -> Result<EdgeConfidenceRow> {
    EdgeConfidenceRow row;
    QV_ASSIGN(row.id, r.int64(0));
    QV_ASSIGN(row.confidence, r.real(1));
    return row;
  });
}

Result<std::vector<CausalEdge>> edges_with_chunks_by_ids(Connection& conn, std::span<const std::int64_t> ids) {
  static const std::string sql =
      fmt::format("SELECT {}\n             {}\n             WHERE ce.id IN (SELECT value FROM json_each(?1))",
                  EDGE_COLUMNS, EDGE_FROM);
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, json_int_array(ids));
  auto edges = collect_edges(st);
  // Only a failed row read is wrapped in query_error; a prepare failure above passes through
  // unchanged.
  if (!edges.ok()) return query_error(edges.error());
  return edges;
}

Result<std::optional<std::pair<std::string, std::string>>> edge_chunk_texts(Connection& conn, std::int64_t id) {
  static const std::string sql = fmt::format("SELECT cf.text, ct.text\n             {}\n             WHERE ce.id = ?1",
                                             EDGE_FROM);
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, id);
  auto found = st.step();
  if (!found.ok()) return query_error(found.error());
  // No row means the edge or one of its chunks is missing, which gives an empty optional, not an
  // error.
  if (!*found) return std::optional<std::pair<std::string, std::string>>{};
  auto from = st.text(0);
  if (!from.ok()) return query_error(from.error());
  auto to = st.text(1);
  if (!to.ok()) return query_error(to.error());
  return std::optional(std::pair{std::move(*from), std::move(*to)});
}

Result<std::vector<std::pair<std::string, std::string>>> live_edge_ends(Connection& conn,
                                                                        std::span<const std::int64_t> ids) {
  QV_ASSIGN(Statement st, conn.cached("SELECT from_id, to_id FROM causal_edges WHERE id = ?1 AND valid_to IS NULL"));
  std::vector<std::pair<std::string, std::string>> out;
  // One statement serves every id, so output follows the order of `ids` and a repeated id gives
  // its row again.
  for (const std::int64_t id : ids) {
    st.bind(1, id);
    for (;;) {
      auto row = st.step();
      if (!row.ok()) return query_error(row.error());
      if (!*row) break;
      QV_ASSIGN(std::string from, st.text(0));
      QV_ASSIGN(std::string to, st.text(1));
      out.emplace_back(std::move(from), std::move(to));
    }
    // SQLite rejects a bind on a statement that was stepped and not reset, so this must come
    // before the next id's bind.
    st.reset();
  }
  return out;
}

Result<std::vector<CausalEdge>> live_edges_near(Connection& conn, std::span<const std::int64_t> excluded,
                                                std::span<const std::string> chunk_ids, bool distilled_only) {
  // The lists are bound as JSON arrays: one parameter each, whatever their
  // size. "+ce.valid_to" keeps the planner on the endpoint indexes.
  const std::string& sql = one_of_two(distilled_only, [](bool distilled) {
    return fmt::format(
        "SELECT {}\n"
        "                 {}\n"
        "                 WHERE +ce.valid_to IS NULL\n"
        "{}"
        "                   AND ce.id NOT IN (SELECT value FROM json_each(?1))\n"
        "                   AND (ce.from_id IN (SELECT value FROM json_each(?2))\n"
        "                        OR ce.to_id IN (SELECT value FROM json_each(?2)))",
        EDGE_COLUMNS, EDGE_FROM, distilled ? "                   AND ce.discovered_by = 'distill'\n" : "");
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, json_int_array(excluded)).bind(2, json_text_array(chunk_ids));
  auto edges = collect_edges(st);
  if (!edges.ok()) return query_error(edges.error());
  return edges;
}

Status read_token_chunk_ids(Connection& conn, std::span<const std::string> tokens, TokenChunkIds& out) {
  QV_ASSIGN(Statement st, conn.cached("SELECT chunk_id FROM bm25_index WHERE token = ?1"));
  for (const std::string& token : tokens) {
    st.bind(1, token);
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      // Checked first so that a non-text id returns the error text(0) reports. text_view points
      // into the current row, so its bytes are copied before the next step.
      if (st.column_type(0) != SQLITE_TEXT) return st.text(0).error();
      const std::string_view id = st.text_view(0);
      out.bytes.append(id);
      // ends holds absolute offsets. Example: redis then cache, with ids d1 and o1 for redis and
      // d1 for cache, into an empty `out`, gives bytes 'd1o1d1', ends [2, 4, 6] and run_ends [2,
      // 3].
      out.ends.push_back(out.bytes.size());
    }
    st.reset();
    // Pushed after every token, even one without rows, so run_ends has one entry per token.
    out.run_ends.push_back(out.ends.size());
  }
  return {};
}

Result<std::int64_t> token_row_count(Connection& conn, std::string_view token, std::int64_t cap) {
  // The inner LIMIT stops the index walk at `cap`: a token with 500 rows and cap 10 gives 10. A
  // negative LIMIT means no limit in SQLite.
  QV_ASSIGN(Statement st, conn.cached("SELECT COUNT(*) FROM (SELECT 1 FROM bm25_index WHERE token = ?1 LIMIT ?2)"));
  st.bind(1, token).bind(2, cap);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::int64_t{0};
  return st.int64(0);
}

Result<IndexIdCheck> check_index_id(Connection& conn, std::string_view id, std::string_view token,
                                    const std::optional<std::string>& scope) {
  const std::string& sql = one_of_two(scope.has_value(), [](bool scoped) {
    // b is a one-row table holding the id, so the shared live rule decides whether a row comes
    // back, and EXISTS tells whether `token` indexes that id. '1' adds no test; the token is ?3 to
    // keep ?2 for the scope.
    return "SELECT EXISTS (SELECT 1 FROM bm25_index WHERE token = ?3 AND chunk_id = b.chunk_id)" +
           live_index_rows("(SELECT ?1 AS chunk_id) b", "1", scoped);
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, id).bind(3, token);
  if (scope) st.bind(2, *scope);
  IndexIdCheck out;
  // No row means the id does not count, such as a fact with a valid_to; held then stays false.
  QV_ASSIGN(out.live, st.step());
  if (out.live) {
    QV_ASSIGN(std::int64_t held, st.int64(0));
    out.held = held != 0;
  }
  return out;
}

Result<std::vector<std::string>> index_ids_by_overlap(Connection& conn, std::span<const std::string> tokens,
                                                      const std::optional<std::string>& scope, std::int64_t limit) {
  const std::string& sql = one_of_two(scope.has_value(), [](bool scoped) {
    // Scores each id by how many distinct listed tokens index it. With redis and cache, d1 indexed
    // by both and o1 by cache alone, the result is d1 then o1. LIMIT is ?3 to leave ?2 for the
    // scope.
    return "SELECT b.chunk_id, COUNT(DISTINCT b.token) AS overlap" +
           live_index_where("b.token IN (SELECT value FROM json_each(?1))", scoped) +
           " GROUP BY b.chunk_id ORDER BY overlap DESC, b.chunk_id LIMIT ?3";
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, json_text_array(tokens)).bind(3, limit);
  if (scope) st.bind(2, *scope);
  return collect_rows<std::string>(st, [](const Statement& r) { return r.text(0); });
}

Result<TokenIdCursor> TokenIdCursor::open(Connection& conn, std::string_view token,
                                          const std::optional<std::string>& scope) {
  const std::string& sql = one_of_two(scope.has_value(), [](bool scoped) {
    return "SELECT b.chunk_id" + live_index_where("b.token = ?1", scoped) + " ORDER BY b.chunk_id";
  });
  QV_ASSIGN(Statement st, conn.cached(sql));
  st.bind(1, token);
  if (scope) st.bind(2, *scope);
  return TokenIdCursor(std::move(st));
}

Result<std::optional<std::string>> TokenIdCursor::next() {
  QV_ASSIGN(bool row, st_.step());
  if (!row) return std::optional<std::string>{};
  QV_ASSIGN(std::string id, st_.text(0));
  return std::optional<std::string>(std::move(id));
}

Status insert_recall_audit(Connection& conn, const NewRecallAudit& row) {
  QV_ASSIGN(Statement st, conn.cached("INSERT INTO recall_audit\n"
                                      "             (created_at, query, task_tag, server, mode, seeds_json,\n"
                                      "              activated_nodes, max_hop, results_json, latency_ms, result_count)\n"
                                      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  st.bind(1, row.created_at)
      .bind(2, row.query)
      .bind(3, row.task_tag)
      .bind(4, row.server)
      .bind(5, row.mode)
      .bind(6, row.seeds_json)
      .bind(7, row.activated_nodes)
      .bind(8, row.max_hop)
      .bind(9, row.results_json)
      .bind(10, row.latency_ms)
      .bind(11, row.result_count);
  return st.run();
}

Status prune_recall_audit(Connection& conn, std::int64_t cutoff, std::int64_t max_rows) {
  {
    QV_ASSIGN(Statement st, conn.cached("DELETE FROM recall_audit WHERE created_at < ?1"));
    st.bind(1, cutoff);
    // The age cut runs first, so the count cut below sees only the rows that are left.
    QV_TRY(st.run());
  }
  // Every id up to the newest one past the first `max_rows`: the rows
  // outside the newest `max_rows`, found by a walk down the id order instead
  // of a set of every kept id checked against every row.
  QV_ASSIGN(Statement st, conn.cached("DELETE FROM recall_audit WHERE id <=\n"
                                      "             (SELECT id FROM recall_audit ORDER BY id DESC LIMIT 1 OFFSET ?1)"));
  // Example: with ids 1 to 10 and max_rows 3, walking down the ids, offset 3 lands on 7, so 1 to 7
  // go and 8 to 10 stay. With max_rows rows or fewer, the subquery gives NULL, id <= NULL never
  // holds and nothing is deleted. With max_rows 0, every row is deleted.
  st.bind(1, max_rows);
  return st.run();
}

}  // namespace quorvane::store
