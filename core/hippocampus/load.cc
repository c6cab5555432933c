#include "core/hippocampus/load.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/hippocampus/fact_links.h"
#include "core/util/clock.h"

namespace quorvane::hippocampus {

namespace {

using store::Connection;
using store::Statement;

// A TEXT column as a view valid until the next step; any other storage class
// is the database layer's type error.
Result<std::string_view> text_at(const Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) return st.text(col).error();
  return st.text_view(col);
}

// Chunks in creation order. Rather than have SQLite sort every row through
// its external sorter, the rows are taken in table order, which is creation
// order unless times were set by hand, and only then sorted in memory
// (stably, so equal times keep the table order).
Status read_chunks(Connection& conn, GraphBuilder& b) {
  bool sorted = true;
  std::int64_t last = INT64_MIN;
  {
    QV_ASSIGN(Statement st, conn.prepare("SELECT id, text, created_at, q_value FROM chunks"));
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string_view id, text_at(st, 0));
      QV_ASSIGN(std::string_view text, text_at(st, 1));
      QV_ASSIGN(std::int64_t created_at, st.int64(2));
      QV_ASSIGN(double q, st.real(3));
      sorted = sorted && created_at >= last;
      last = created_at;
      b.add_node(id, text, std::nullopt, std::nullopt, created_at, static_cast<float>(q));
    }
  }
  if (sorted) return {};
  const auto n = static_cast<std::uint32_t>(b.node_count());
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t v = 0; v < n; ++v) order[v] = v;
  std::stable_sort(order.begin(), order.end(),
                   [&b](std::uint32_t x, std::uint32_t y) { return b.created_at(x) < b.created_at(y); });
  GraphBuilder in_order;
  in_order.reserve(n, 0, static_cast<std::size_t>(b.key(n - 1).end() - b.key(0).begin()),
                   static_cast<std::size_t>(b.text(n - 1).end() - b.text(0).begin()));
  for (std::uint32_t v : order) {
    in_order.add_node(b.key(v), b.text(v), std::nullopt, std::nullopt, b.created_at(v), b.q(v));
  }
  b = std::move(in_order);
  return {};
}

// Every causal edge, live or invalidated, by event time. The earliest tagged
// edge touching an untagged chunk gives it its tag; a cause chunk still at
// q 0.5 takes the confidence of its edge. Only chunks are nodes yet. A chunk
// that ends causal edges, none of them live, is retired: it only speaks of
// lessons that were taken back.
Status read_causal_edges(Connection& conn, GraphBuilder& b) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT from_id, to_id, relation, confidence, valid_to, task_tag\n"
                                       "                 FROM causal_edges ORDER BY event_time ASC"));
  // Per chunk node: kEndsEdge once an edge names it, kEndsLiveEdge once a live one does.
  constexpr std::uint8_t kEndsEdge = 1, kEndsLiveEdge = 2;
  std::vector<std::uint8_t> ends(b.node_count(), 0);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) {
      for (std::uint32_t v = 0; v < ends.size(); ++v) {
        if (ends[v] == kEndsEdge) b.retire(v);
      }
      return {};
    }
    QV_ASSIGN(std::string_view from_id, text_at(st, 0));
    QV_ASSIGN(std::string_view to_id, text_at(st, 1));
    QV_ASSIGN(std::string_view relation, text_at(st, 2));
    QV_ASSIGN(double confidence, st.real(3));
    QV_ASSIGN(std::optional<std::int64_t> valid_to, st.opt_int64(4));
    std::optional<std::string_view> task_tag;
    if (!st.is_null(5)) {
      QV_ASSIGN(task_tag, text_at(st, 5));
    }
    const auto weight = static_cast<float>(confidence);
    const auto from = b.find(from_id);
    const auto to = b.find(to_id);
    if (task_tag) {
      if (from && !b.tag(*from)) b.set_tag(*from, *task_tag);
      if (to && !b.tag(*to)) b.set_tag(*to, *task_tag);
    }
    if (from && b.q(*from) == 0.5f) b.set_q(*from, weight);
    const bool enabled = !valid_to.has_value();
    const std::uint8_t mark = enabled ? kEndsEdge | kEndsLiveEdge : kEndsEdge;
    if (from) ends[*from] |= mark;
    if (to) ends[*to] |= mark;
    const std::uint8_t kind = Relation::parse_code(relation);
    if (from && to) {
      b.add_edge(*from, *to, weight, enabled, kind);
    } else {
      b.add_edge(from_id, to_id, weight, enabled, kind);  // resolved, or dropped, once all nodes exist
    }
  }
}

// Valid facts, each with the node of its scope (created before the first
// fact of that scope) and a zero-weight link to it.
Status read_facts(Connection& conn, GraphBuilder& b, std::vector<std::uint32_t>& fact_nodes) {
  QV_ASSIGN(Statement st,
            conn.prepare("SELECT id, key, value, scope, confidence FROM agent_facts WHERE valid_to IS NULL"));
  std::string scope_key, fact_key, text, scope_text;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::int64_t id, st.int64(0));
    QV_ASSIGN(std::string_view key, text_at(st, 1));
    QV_ASSIGN(std::string_view value, text_at(st, 2));
    QV_ASSIGN(std::string_view scope, text_at(st, 3));
    QV_ASSIGN(double confidence, st.real(4));
    const auto q = static_cast<float>(confidence);
    scope_key = fmt::format("scope:{}", scope);
    auto scope_node = b.find(scope_key);
    if (!scope_node) {
      scope_text = fmt::format("[{} scope]", scope);
      scope_node = b.add_node(scope_key, scope_text, std::nullopt, scope, 0, 0.5f);
    }
    fact_key = fmt::format("fact:{}", id);
    text = fmt::format("{}: {}", key, value);
    const std::uint32_t fact_node = b.add_node(fact_key, text, key, scope, 0, q);
    fact_nodes.push_back(fact_node);
    b.add_edge(fact_node, *scope_node, q, true, kNoEffect);
  }
}

// Reads one row of counts or sums (NULL as 0) into `out`.
Status read_sizes(Statement& st, std::initializer_list<std::size_t*> out) {
  QV_ASSIGN(bool row, st.step());
  if (!row) return {};
  int col = 0;
  for (std::size_t* value : out) {
    QV_ASSIGN(std::optional<std::int64_t> v, st.opt_int64(col++));
    *value = static_cast<std::size_t>(std::max<std::int64_t>(0, v.value_or(0)));
  }
  return {};
}

Result<bool> table_exists(Connection& conn, std::string_view name) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1"));
  st.bind(1, name);
  QV_ASSIGN(bool row, st.step());
  if (!row) return false;
  QV_ASSIGN(std::int64_t count, st.int64(0));
  return count > 0;
}

// Rows (from_id, to_id, weight) of an optional table whose two ends both
// name a node read so far; rows with an unknown end are skipped.
Status read_extra_edges(Connection& conn, GraphBuilder& b, std::string_view table, std::string_view sql,
                        std::uint8_t kind) {
  QV_ASSIGN(bool exists, table_exists(conn, table));
  if (!exists) return {};
  QV_ASSIGN(Statement st, conn.prepare(sql));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::string_view from_id, text_at(st, 0));
    QV_ASSIGN(std::string_view to_id, text_at(st, 1));
    QV_ASSIGN(double weight, st.real(2));
    const auto from = b.find(from_id);
    const auto to = b.find(to_id);
    if (from && to) b.add_edge(*from, *to, static_cast<float>(weight), true, kind);
  }
}

// Each fact linked both ways to the chunks sharing its words, in fact order.
void link_facts(GraphBuilder& b, const std::vector<std::uint32_t>& fact_nodes) {
  const TermIndex& terms = b.term_index();
  auto tag_of = [&b](std::uint32_t v) { return b.tag(v); };
  for (std::uint32_t fact : fact_nodes) {
    for (const FactLink& link : fact_links_for(b.text(fact), b.scope(fact), terms, tag_of)) {
      b.add_edge(fact, link.chunk, link.weight, true, kFact);
      b.add_edge(link.chunk, fact, link.weight, true, kFact);
    }
  }
}

}  // namespace

Result<LoadedGraph> load_graph(Connection& conn) {
  QV_ASSIGN(store::Transaction tx, store::Transaction::begin(conn));
  LoadedGraph out;
  out.load_time = unix_now();
  // The first read fixes the snapshot; the marks and the data version below
  // describe exactly what the graph holds.
  QV_ASSIGN(out.max_edge_id, conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM causal_edges"));
  QV_ASSIGN(out.max_fact_id, conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM agent_facts"));
  QV_ASSIGN(out.data_version, conn.query_int64("PRAGMA data_version"));

  // Sizes up front let every buffer be allocated once: growing them while
  // they fill would copy them again and again.
  std::size_t chunks = 0, chunk_key_bytes = 0, chunk_text_bytes = 0, facts = 0, fact_bytes = 0, edges = 0;
  {
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*), SUM(LENGTH(CAST(id AS BLOB))), "
                                         "SUM(LENGTH(CAST(text AS BLOB))) FROM chunks"));
    QV_TRY(read_sizes(st, {&chunks, &chunk_key_bytes, &chunk_text_bytes}));
  }
  {
    // A fact's text is "{key}: {value}"; its scope node's is "[{scope} scope]".
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*), SUM(LENGTH(CAST(key AS BLOB)) + "
                                         "LENGTH(CAST(value AS BLOB)) + LENGTH(CAST(scope AS BLOB)) + 10) "
                                         "FROM agent_facts WHERE valid_to IS NULL"));
    QV_TRY(read_sizes(st, {&facts, &fact_bytes}));
  }
  {
    QV_ASSIGN(Statement st, conn.prepare("SELECT COUNT(*) FROM causal_edges"));
    QV_TRY(read_sizes(st, {&edges}));
  }
  GraphBuilder b;
  // Facts bring their own node, at most one scope node each, and links.
  b.reserve(chunks + 2 * facts, edges + 3 * facts, chunk_key_bytes + facts * 48, chunk_text_bytes + fact_bytes);
  std::vector<std::uint32_t> fact_nodes;
  QV_TRY(read_chunks(conn, b));
  QV_TRY(read_causal_edges(conn, b));
  QV_TRY(read_facts(conn, b, fact_nodes));
  QV_TRY(read_extra_edges(conn, b, "meta_causal_edges",
                          "SELECT from_id, to_id, confidence FROM meta_causal_edges WHERE valid_to IS NULL", kMeta));
  QV_TRY(read_extra_edges(conn, b, "cooccurrence_edges", "SELECT from_id, to_id, weight FROM cooccurrence_edges",
                          kCooccurrence));
  link_facts(b, fact_nodes);
  out.graph = std::move(b).finish();

  QV_TRY(tx.commit());
  return out;
}

Result<LoadedGraph> load_activation_graph(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return load_graph(conn.get());
}

}  // namespace quorvane::hippocampus
