/*
 * Reads the causal graph for the memory operations on a connection the caller supplies. It answers
 * single-statement lookups of edges, a meta edge and a chunk text, and it runs recursive walks
 * that return causal chains as JSON path arrays. Id and chunk lists go as one bound JSON array
 * that json_each expands, so those statements keep one fixed text and come from the connection's
 * statement cache. The backward walk is one fixed statement, while forward_sql formats the forward
 * walk on each call around a seed clause, and read_paths drains either walk.
 */
#include "core/store/memory_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "core/store/json_lists.h"
#include "core/store/rows.h"
#include "core/store/store.h"

namespace quorvane::store {
namespace {

// ---- chain queries ----------------------------------------------------------

// One path element, as both walks build it.
#define QV_HOP_OBJECT(alias, hop_expr)                                                                   \
  "json_object('hop', " hop_expr ", 'edge_id', " alias ".id, 'from_id', " alias ".from_id, 'to_id', " alias \
  ".to_id,\n"                                                                                            \
  "                             'rel', " alias ".relation, 'conf', " alias ".confidence, 'pol', " alias  \
  ".outcome_polarity)"

// A cycle guard: the next node of an edge must not be on the path yet. The
// path's nodes are the current node and, backwards, every hop's effect
// (forwards, every hop's cause). The LIMIT of the recursive member bounds the
// work: a dense graph of certain edges has millions of simple paths within
// ten hops. The walk is breadth-first, so a capped walk keeps the shorter
// chains; ordinary graphs stay far below the cap.
constexpr std::string_view kBackwardSql =
    "WITH RECURSIVE chain(node_id, path_json, depth, chain_confidence) AS (\n"
    "    SELECT ce.from_id,\n"
    "           json_array(" QV_HOP_OBJECT("ce", "1") "),\n"
    "           1,\n"
    "           ce.confidence\n"
    "    FROM causal_edges ce\n"
    "    JOIN chunks c ON c.id = ce.to_id\n"
    "    WHERE c.text LIKE ?1\n"
    "      AND ce.confidence >= ?2\n"
    "      AND ce.valid_to IS NULL\n"
    "    UNION ALL\n"
    "    SELECT ce2.from_id,\n"
    "           json_insert(ch.path_json, '$[#]', " QV_HOP_OBJECT("ce2", "ch.depth + 1") "),\n"
    "           ch.depth + 1,\n"
    "           ch.chain_confidence * ce2.confidence\n"
    "    FROM causal_edges ce2\n"
    "    JOIN chain ch ON ce2.to_id = ch.node_id\n"
    "    WHERE ch.depth < ?3\n"
    "      AND ce2.confidence >= ?2\n"
    "      AND ch.chain_confidence * ce2.confidence >= ?2\n"
    "      AND ce2.valid_to IS NULL\n"
    "      AND ce2.from_id <> ch.node_id\n"
    "      AND NOT EXISTS (SELECT 1 FROM json_each(ch.path_json) p\n"
    "                      WHERE json_extract(p.value, '$.to_id') = ce2.from_id)\n"
    "    LIMIT 10000\n"
    ")\n"
    "SELECT path_json FROM chain\n"
    "WHERE depth >= 2\n"
    "ORDER BY depth DESC, chain_confidence DESC\n"
    "LIMIT 50";

// The forward walk from the edges that `seed_clause` selects; the clause
// follows "FROM causal_edges ce" and uses ?1..?n, the floor and the depth
// come after them.
std::string forward_sql(std::string_view seed_clause, std::size_t n) {
  // Seed parameters take ?1..?n, so the floor and depth come right after them: two numbered ids
  // give ?3 and ?4, and one JSON array gives ?2 and ?3. forward_paths binds in this same order.
  const std::string floor = fmt::format("?{}", n + 1);
  const std::string depth = fmt::format("?{}", n + 2);
  // The '+' on valid_to makes that term unusable for an index, so the planner cannot choose the
  // valid_to index for the start. Positional arguments let {1} appear three times with one bound
  // value. Unlike the backward walk, depth >= 1 keeps single-edge chains.
  return fmt::format(
      "WITH RECURSIVE chain(node_id, path_json, depth, chain_confidence) AS (\n"
      "    SELECT ce.to_id,\n"
      "           json_array(" QV_HOP_OBJECT("ce", "1") "),\n"
      "           1,\n"
      "           ce.confidence\n"
      "    FROM causal_edges ce\n"
      "    {0}\n"
      "      AND ce.confidence >= {1}\n"
      "      AND +ce.valid_to IS NULL\n"
      "      AND ce.relation NOT IN ('co_occurrence', 'co-occurrence', 'no_effect')\n"
      "    UNION ALL\n"
      "    SELECT ce2.to_id,\n"
      "           json_insert(ch.path_json, '$[#]', " QV_HOP_OBJECT("ce2", "ch.depth + 1") "),\n"
      "           ch.depth + 1,\n"
      "           ch.chain_confidence * ce2.confidence\n"
      "    FROM causal_edges ce2\n"
      "    JOIN chain ch ON ce2.from_id = ch.node_id\n"
      "    WHERE ch.depth < {2}\n"
      "      AND ce2.confidence >= {1}\n"
      "      AND ch.chain_confidence * ce2.confidence >= {1}\n"
      "      AND ce2.valid_to IS NULL\n"
      "      AND ce2.relation NOT IN ('co_occurrence', 'co-occurrence', 'no_effect')\n"
      "      AND ce2.to_id <> ch.node_id\n"
      "      AND NOT EXISTS (SELECT 1 FROM json_each(ch.path_json) p\n"
      "                      WHERE json_extract(p.value, '$.from_id') = ce2.to_id)\n"
      "    LIMIT 10000\n"
      ")\n"
      "SELECT path_json FROM chain\n"
      "WHERE depth >= 1\n"
      "ORDER BY depth DESC, chain_confidence DESC\n"
      "LIMIT 50",
      seed_clause, floor, depth);
}

#undef QV_HOP_OBJECT

// Decision ids bound one parameter each; longer lists go as one JSON array.
constexpr std::size_t kMaxNumberedIds = 500;

// SQLite integers are signed 64-bit, so a larger depth is clamped: 2^64-1 binds as
// 9223372036854775807, while 3 binds as 3. At that depth the walk's depth test never stops a path,
// and only the floor, the cycle guard and the LIMITs end it.
std::int64_t as_sql_int(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// Every path a prepared chain query returns.
Result<std::vector<std::string>> read_paths(Statement& st) {
  std::vector<std::string> paths;
  // Steps until no row remains; each row's one column is a path's JSON text, and a step or read
  // failure returns at once with the database message wrapped.
  for (;;) {
    auto row = st.step();
    if (!row.ok()) return row.error().rewrap(fmt::format("CTE query failed: {}", row.error().what()));
    if (!*row) break;
    auto path = st.text(0);
    if (!path.ok()) return path.error().rewrap(fmt::format("CTE query failed: {}", path.error().what()));
    paths.push_back(std::move(*path));
  }
  // Resetting returns the statement to its start, so the cached backward statement can run again
  // on the next call.
  st.reset();
  return paths;
}

using SeedParam = std::variant<std::int64_t, std::string>;

// Prepares instead of using the cache, because the text changes with the seed clause and, for
// numbered lists, with the id count. Each seed value binds at 1..n by its variant type, then the
// floor at n+1 and the clamped depth at n+2.
Result<std::vector<std::string>> forward_paths(Connection& conn, std::string_view seed_clause,
                                               const std::vector<SeedParam>& params, double min_confidence,
                                               std::uint64_t max_depth) {
  QV_ASSIGN(Statement st, conn.prepare(forward_sql(seed_clause, params.size())));
  int i = 1;
  for (const SeedParam& p : params) {
    std::visit([&](const auto& v) { st.bind(i, v); }, p);
    ++i;
  }
  st.bind(i, min_confidence);
  st.bind(i + 1, as_sql_int(max_depth));
  return read_paths(st);
}

// Every edge row of `st`; a row that cannot be read is query_error's.
Result<std::vector<CausalEdge>> edges_or_query_error(Statement& st) {
  auto edges = collect_edges(st);
  if (!edges.ok()) return query_error(edges.error());
  return edges;
}

}  // namespace

// ---- edges ------------------------------------------------------------------

Result<std::vector<CausalEdge>> edges_by_ids(Connection& conn, std::span<const std::int64_t> ids) {
  // The whole id list is one parameter; IN matches each edge once however often its id repeats,
  // and ids with no edge match nothing.
  QV_ASSIGN(Statement st, conn.cached(fmt::format("SELECT {}\n"
                                                  "             {}\n"
                                                  "             WHERE ce.id IN (SELECT value FROM json_each(?1))",
                                                  EDGE_COLUMNS, EDGE_FROM)));
  st.bind(1, json_int_array(ids));
  return edges_or_query_error(st);
}

Result<std::vector<CausalEdge>> live_edges_touching(Connection& conn, std::span<const std::int64_t> except_ids,
                                                    std::span<const std::string> chunk_ids) {
  // The chunk list drives the query through the endpoint indexes; "+" keeps
  // the planner off the valid_to index, which would walk every live edge.
  QV_ASSIGN(Statement st, conn.cached(fmt::format("SELECT {}\n"
                                                  "             {}\n"
                                                  "             WHERE +ce.valid_to IS NULL\n"
                                                  "               AND ce.id NOT IN (SELECT value FROM json_each(?1))\n"
                                                  "               AND (ce.from_id IN (SELECT value FROM json_each(?2))\n"
                                                  "                    OR ce.to_id IN (SELECT value FROM json_each(?2)))\n"
                                                  "             ORDER BY ce.confidence DESC, ce.id",
                                                  EDGE_COLUMNS, EDGE_FROM)));
  // ?2 appears twice in the text but is one parameter, so the chunk array bound once serves both
  // the from and the to test.
  st.bind(1, json_int_array(except_ids)).bind(2, json_text_array(chunk_ids));
  return edges_or_query_error(st);
}

Result<std::vector<CausalEdge>> live_edges_into(Connection& conn, std::string_view outcome, std::int64_t limit) {
  QV_ASSIGN(Statement st, conn.cached(fmt::format("SELECT {}\n"
                                                  "             {}\n"
                                                  "             WHERE ct.text LIKE ?1 AND ce.valid_to IS NULL\n"
                                                  "             ORDER BY ce.confidence DESC\n"
                                                  "             LIMIT ?2",
                                                  EDGE_COLUMNS, EDGE_FROM)));
  // Wrapping in % makes a substring match; % and _ inside outcome stay wildcards. The pattern
  // binds as ?1 and the limit as ?2.
  st.bind_all(fmt::format("%{}%", outcome), limit);
  return edges_or_query_error(st);
}

// Both chunk joins are inner, so a meta edge whose cause or effect chunk is missing gives no row
// and returns nullopt, as an unknown id does.
Result<std::optional<MetaEdgeRow>> meta_edge_with_texts(Connection& conn, std::int64_t id) {
  QV_ASSIGN(Statement st, conn.cached("SELECT m.from_id, m.to_id, m.relation, cf.text, ct.text, m.valid_to\n"
                                      "             FROM meta_causal_edges m\n"
                                      "             JOIN chunks cf ON cf.id = m.from_id\n"
                                      "             JOIN chunks ct ON ct.id = m.to_id\n"
                                      "             WHERE m.id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<MetaEdgeRow>();
  MetaEdgeRow m;
  QV_ASSIGN(m.from_id, st.text(0));
  QV_ASSIGN(m.to_id, st.text(1));
  QV_ASSIGN(m.relation, st.text(2));
  QV_ASSIGN(m.from_text, st.text(3));
  QV_ASSIGN(m.to_text, st.text(4));
  QV_ASSIGN(m.valid_to, st.opt_int64(5));
  return std::optional<MetaEdgeRow>(std::move(m));
}

Result<std::string> chunk_text_by_id(Connection& conn, std::string_view id) {
  QV_ASSIGN(Statement st, conn.cached("SELECT text FROM chunks WHERE id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return Error("Query returned no rows");
  return st.text(0);
}

// ---- causal chains ----------------------------------------------------------

Result<std::vector<std::string>> backward_chain_paths(Connection& conn, std::string_view outcome,
                                                      double min_confidence, std::uint64_t max_depth) {
  // Binds ?1 the pattern, ?2 the floor and ?3 the depth. With max_depth 3 and a chain of 0.9 edges
  // into the matched outcome, the step runs while depth < 3, and depth >= 2 keeps the 2- and
  // 3-edge chains, whose products 0.81 and 0.729 both clear 0.3.
  QV_ASSIGN(Statement st, conn.cached(kBackwardSql));
  st.bind_all(fmt::format("%{}%", outcome), min_confidence, as_sql_int(max_depth));
  return read_paths(st);
}

Result<std::vector<std::string>> forward_chain_paths_from(Connection& conn, std::span<const std::string> decision_ids,
                                                          double min_confidence, std::uint64_t max_depth) {
  // Past kMaxNumberedIds the ids travel as one JSON array in ?1, so the floor and depth become ?2
  // and ?3. The seed edges are the same as with numbered marks.
  if (decision_ids.size() > kMaxNumberedIds) {
    // Beyond what numbered parameters can carry: one bound JSON array.
    return forward_paths(conn, "WHERE ce.from_id IN (SELECT value FROM json_each(?1))",
                         {SeedParam(json_text_array(decision_ids))}, min_confidence, max_depth);
  }
  // Builds one mark per id: {"a","b"} becomes WHERE ce.from_id IN (?1,?2), with the ids bound as
  // strings in the same order.
  std::string marks;
  std::vector<SeedParam> params;
  params.reserve(decision_ids.size());
  for (std::size_t i = 0; i < decision_ids.size(); ++i) {
    if (i) marks += ',';
    marks += fmt::format("?{}", i + 1);
    params.emplace_back(decision_ids[i]);
  }
  return forward_paths(conn, fmt::format("WHERE ce.from_id IN ({})", marks), params, min_confidence, max_depth);
}

Result<std::vector<std::string>> forward_chain_paths_matching(Connection& conn, std::string_view decision,
                                                              double min_confidence, std::uint64_t max_depth) {
  // The decision, wrapped in %, matches the cause chunk's text as ?1; the floor and depth take ?2
  // and ?3.
  return forward_paths(conn, "JOIN chunks c ON c.id = ce.from_id WHERE c.text LIKE ?1",
                       {SeedParam(fmt::format("%{}%", decision))}, min_confidence, max_depth);
}

}  // namespace quorvane::store
