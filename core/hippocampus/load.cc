#include "core/hippocampus/load.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "core/hippocampus/fact_links.h"
#include "core/store/graph_reads.h"
#include "core/util/clock.h"

namespace quorvane::hippocampus {

namespace {

using store::Connection;

// Chunks in creation order. Rather than have SQLite sort every row through
// its external sorter, the rows are taken in table order, which is creation
// order unless times were set by hand, and only then sorted in memory
// (stably, so equal times keep the table order).
Status read_chunks(Connection& conn, GraphBuilder& b) {
  bool sorted = true;
  std::int64_t last = INT64_MIN;
  QV_TRY(store::each_chunk_row(conn, [&](const store::ChunkRowView& r) -> Status {
    sorted = sorted && r.created_at >= last;
    last = r.created_at;
    b.add_node(r.id, r.text, std::nullopt, std::nullopt, r.created_at, static_cast<float>(r.q_value));
    return {};
  }));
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
  // Per chunk node: kEndsEdge once an edge names it, kEndsLiveEdge once a live one does.
  constexpr std::uint8_t kEndsEdge = 1, kEndsLiveEdge = 2;
  std::vector<std::uint8_t> ends(b.node_count(), 0);
  QV_TRY(store::each_causal_edge_row(conn, [&](const store::CausalEdgeRowView& r) -> Status {
    const auto weight = static_cast<float>(r.confidence);
    const auto from = b.find(r.from_id);
    const auto to = b.find(r.to_id);
    if (r.task_tag) {
      if (from && !b.tag(*from)) b.set_tag(*from, *r.task_tag);
      if (to && !b.tag(*to)) b.set_tag(*to, *r.task_tag);
    }
    if (from && b.q(*from) == 0.5f) b.set_q(*from, weight);
    const bool enabled = !r.valid_to.has_value();
    const std::uint8_t mark = enabled ? kEndsEdge | kEndsLiveEdge : kEndsEdge;
    if (from) ends[*from] |= mark;
    if (to) ends[*to] |= mark;
    const std::uint8_t kind = Relation::parse_code(r.relation);
    if (from && to) {
      b.add_edge(*from, *to, weight, enabled, kind);
    } else {
      b.add_edge(r.from_id, r.to_id, weight, enabled, kind);  // resolved, or dropped, once all nodes exist
    }
    return {};
  }));
  for (std::uint32_t v = 0; v < ends.size(); ++v) {
    if (ends[v] == kEndsEdge) b.retire(v);
  }
  return {};
}

// Valid facts, each with the node of its scope (created before the first
// fact of that scope) and a zero-weight link to it.
Status read_facts(Connection& conn, GraphBuilder& b, std::vector<std::uint32_t>& fact_nodes) {
  std::string scope_key, fact_key, text, scope_text;
  return store::each_valid_fact_row(conn, [&](const store::FactRowView& r) -> Status {
    const auto q = static_cast<float>(r.confidence);
    scope_key = fmt::format("scope:{}", r.scope);
    auto scope_node = b.find(scope_key);
    if (!scope_node) {
      scope_text = fmt::format("[{} scope]", r.scope);
      scope_node = b.add_node(scope_key, scope_text, std::nullopt, r.scope, 0, 0.5f);
    }
    fact_key = fmt::format("fact:{}", r.id);
    text = fmt::format("{}: {}", r.key, r.value);
    const std::uint32_t fact_node = b.add_node(fact_key, text, r.key, r.scope, 0, q);
    fact_nodes.push_back(fact_node);
    b.add_edge(fact_node, *scope_node, q, true, kNoEffect);
    return {};
  });
}

// A weighted link of an optional table (meta or co-occurrence edges) whose
// two ends both name a node read so far; links with an unknown end are
// skipped.
auto add_link_of_kind(GraphBuilder& b, std::uint8_t kind) {
  return [&b, kind](const store::LinkRowView& r) -> Status {
    const auto from = b.find(r.from_id);
    const auto to = b.find(r.to_id);
    if (from && to) b.add_edge(*from, *to, static_cast<float>(r.weight), true, kind);
    return {};
  };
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
  QV_ASSIGN(store::HighWaterMarks marks, store::read_high_water_marks(conn));
  out.max_edge_id = marks.max_edge_id;
  out.max_fact_id = marks.max_fact_id;
  QV_ASSIGN(out.data_version, store::read_data_version(conn));

  // Sizes up front let every buffer be allocated once: growing them while
  // they fill would copy them again and again.
  QV_ASSIGN(store::GraphLoadSizes sizes, store::read_graph_load_sizes(conn));
  const std::size_t facts = sizes.facts;
  GraphBuilder b;
  // Facts bring their own node, at most one scope node each, and links.
  b.reserve(sizes.chunks + 2 * facts, sizes.edges + 3 * facts, sizes.chunk_key_bytes + facts * 48,
            sizes.chunk_text_bytes + sizes.fact_bytes);
  std::vector<std::uint32_t> fact_nodes;
  QV_TRY(read_chunks(conn, b));
  QV_TRY(read_causal_edges(conn, b));
  QV_TRY(read_facts(conn, b, fact_nodes));
  QV_TRY(store::each_live_meta_edge_row(conn, add_link_of_kind(b, kMeta)));
  QV_TRY(store::each_cooccurrence_row(conn, add_link_of_kind(b, kCooccurrence)));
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
