#include "core/hippocampus/load.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/util/clock.h"

namespace quorvane::hippocampus {

namespace {

using store::Connection;
using store::Statement;

// Node and edge rows gathered while reading, before the build.
struct LoadRows {
  std::vector<GraphNodeRow> nodes;
  std::vector<GraphEdgeRow> edges;
  KeyIndex registered;  // node key -> position in `nodes`
  std::vector<std::size_t> fact_positions;

  GraphNodeRow* chunk(std::string_view key) {
    auto it = registered.find(key);
    return it == registered.end() ? nullptr : &nodes[it->second];
  }
  void add_node(GraphNodeRow row) {
    registered.insert_or_assign(row.key, static_cast<std::uint32_t>(nodes.size()));
    nodes.push_back(std::move(row));
  }
};

Status read_chunks(Connection& conn, LoadRows& rows) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT id, text, created_at, q_value FROM chunks ORDER BY created_at ASC"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::string id, st.text(0));
    QV_ASSIGN(std::string text, st.text(1));
    QV_ASSIGN(std::int64_t created_at, st.int64(2));
    QV_ASSIGN(double q, st.real(3));
    rows.add_node(GraphNodeRow{.key = std::move(id),
                               .text = std::move(text),
                               .tag = std::nullopt,
                               .scope = std::nullopt,
                               .created_at = created_at,
                               .q = static_cast<float>(q)});
  }
}

// Every causal edge, live or invalidated, by event time. The earliest tagged
// edge touching an untagged chunk gives it its tag; a cause chunk still at
// the default q takes the confidence of its earliest edge that isn't 0.5.
Status read_causal_edges(Connection& conn, LoadRows& rows) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT from_id, to_id, relation, confidence, valid_to, task_tag\n"
                                       "                 FROM causal_edges ORDER BY event_time ASC"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::string from, st.text(0));
    QV_ASSIGN(std::string to, st.text(1));
    QV_ASSIGN(std::string relation, st.text(2));
    QV_ASSIGN(double confidence, st.real(3));
    QV_ASSIGN(std::optional<std::int64_t> valid_to, st.opt_int64(4));
    QV_ASSIGN(std::optional<std::string> task_tag, st.opt_text(5));
    const auto weight = static_cast<float>(confidence);
    if (task_tag) {
      for (const std::string* end : {&from, &to}) {
        if (GraphNodeRow* c = rows.chunk(*end); c != nullptr && !c->tag) c->tag = *task_tag;
      }
    }
    if (GraphNodeRow* cause = rows.chunk(from); cause != nullptr && cause->q == 0.5f) cause->q = weight;
    rows.edges.push_back(GraphEdgeRow{.from = std::move(from),
                                      .to = std::move(to),
                                      .weight = weight,
                                      .enabled = !valid_to.has_value(),
                                      .kind = Relation::parse_code(relation)});
  }
}

// Valid facts, each with the node of its scope (created before the first
// fact of that scope) and a zero-weight link to it.
Status read_facts(Connection& conn, LoadRows& rows) {
  QV_ASSIGN(Statement st, conn.prepare("SELECT id, key, value, scope, confidence FROM agent_facts WHERE valid_to IS NULL"));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::int64_t id, st.int64(0));
    QV_ASSIGN(std::string key, st.text(1));
    QV_ASSIGN(std::string value, st.text(2));
    QV_ASSIGN(std::string scope, st.text(3));
    QV_ASSIGN(double confidence, st.real(4));
    const auto q = static_cast<float>(confidence);
    std::string scope_key = fmt::format("scope:{}", scope);
    if (!rows.registered.contains(std::string_view(scope_key))) {
      rows.add_node(GraphNodeRow{.key = scope_key,
                                 .text = fmt::format("[{} scope]", scope),
                                 .tag = std::nullopt,
                                 .scope = scope,
                                 .created_at = 0,
                                 .q = 0.5f});
    }
    std::string fact_key = fmt::format("fact:{}", id);
    rows.fact_positions.push_back(rows.nodes.size());
    rows.add_node(GraphNodeRow{.key = fact_key,
                               .text = fmt::format("{}: {}", key, value),
                               .tag = std::move(key),
                               .scope = std::move(scope),
                               .created_at = 0,
                               .q = q});
    rows.edges.push_back(GraphEdgeRow{
        .from = std::move(fact_key), .to = std::move(scope_key), .weight = q, .enabled = true, .kind = kNoEffect});
  }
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
Status read_extra_edges(Connection& conn, LoadRows& rows, std::string_view table, std::string_view sql,
                        std::uint8_t kind) {
  QV_ASSIGN(bool exists, table_exists(conn, table));
  if (!exists) return {};
  QV_ASSIGN(Statement st, conn.prepare(sql));
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return {};
    QV_ASSIGN(std::string from, st.text(0));
    QV_ASSIGN(std::string to, st.text(1));
    QV_ASSIGN(double weight, st.real(2));
    if (!rows.registered.contains(std::string_view(from)) || !rows.registered.contains(std::string_view(to))) continue;
    rows.edges.push_back(GraphEdgeRow{.from = std::move(from),
                                      .to = std::move(to),
                                      .weight = static_cast<float>(weight),
                                      .enabled = true,
                                      .kind = kind});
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

  LoadRows rows;
  QV_TRY(read_chunks(conn, rows));
  QV_TRY(read_causal_edges(conn, rows));
  QV_TRY(read_facts(conn, rows));
  QV_TRY(read_extra_edges(conn, rows, "meta_causal_edges",
                          "SELECT from_id, to_id, confidence FROM meta_causal_edges WHERE valid_to IS NULL", kMeta));
  QV_TRY(read_extra_edges(conn, rows, "cooccurrence_edges", "SELECT from_id, to_id, weight FROM cooccurrence_edges",
                          kCooccurrence));

  // The term index serves the fact links and then the graph itself.
  TermIndex terms = ActivationGraph::index_terms(rows.nodes);
  auto links = ActivationGraph::build_fact_links(rows.nodes, rows.fact_positions, terms);
  rows.edges.insert(rows.edges.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
  out.graph = ActivationGraph::build(rows.nodes, rows.edges, std::move(terms));

  QV_TRY(tx.commit());
  return out;
}

Result<LoadedGraph> load_activation_graph(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn conn, store.conn());
  return load_graph(conn.get());
}

}  // namespace quorvane::hippocampus
