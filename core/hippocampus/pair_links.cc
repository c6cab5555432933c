#include "core/hippocampus/pair_links.h"

#include "core/hippocampus/graph.h"
#include "core/hippocampus/relation.h"
#include "core/store/store.h"

namespace quorvane::hippocampus {
namespace {

// Whether the chunk ?1 ends causal edges (first column) and live ones
// (second). "+valid_to" keeps the planner on the endpoint indexes.
constexpr std::string_view kChunkEnds =
    "SELECT EXISTS (SELECT 1 FROM causal_edges WHERE from_id = ?1)\n"
    "           OR EXISTS (SELECT 1 FROM causal_edges WHERE to_id = ?1),\n"
    "       EXISTS (SELECT 1 FROM causal_edges WHERE from_id = ?1 AND +valid_to IS NULL)\n"
    "           OR EXISTS (SELECT 1 FROM causal_edges WHERE to_id = ?1 AND +valid_to IS NULL)";

Result<bool> retired_chunk(store::Connection& c, std::string_view chunk_id) {
  QV_ASSIGN(store::Statement st, c.cached(kChunkEnds));
  st.bind(1, chunk_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return false;
  QV_ASSIGN(std::int64_t ends, st.int64(0));
  QV_ASSIGN(std::int64_t ends_live, st.int64(1));
  return ends != 0 && ends_live == 0;
}

}  // namespace

Result<PairLinkCounts> read_pair_link_counts(const store::CausalStore& store, std::string_view from_id,
                                             std::string_view to_id) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  PairLinkCounts counts;
  {
    QV_ASSIGN(store::Statement st, c->cached("SELECT relation FROM causal_edges\n"
                                             "             WHERE from_id = ?1 AND to_id = ?2 AND valid_to IS NULL"));
    st.bind_all(from_id, to_id);
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string relation, st.text(0));
      ++counts.live[Relation::parse_code(relation)];
    }
  }
  {
    QV_ASSIGN(store::Statement st, c->cached("SELECT COUNT(*) FROM meta_causal_edges\n"
                                             "             WHERE from_id = ?1 AND to_id = ?2 AND valid_to IS NULL"));
    st.bind_all(from_id, to_id);
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(std::int64_t n, st.int64(0));
      counts.live[kMeta] += static_cast<std::uint64_t>(n);
    }
  }
  {
    QV_ASSIGN(store::Statement st,
              c->cached("SELECT COUNT(*) FROM cooccurrence_edges WHERE from_id = ?1 AND to_id = ?2"));
    st.bind_all(from_id, to_id);
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(std::int64_t n, st.int64(0));
      counts.live[kCooccurrence] += static_cast<std::uint64_t>(n);
    }
  }
  QV_ASSIGN(counts.from_retired, retired_chunk(c.get(), from_id));
  QV_ASSIGN(counts.to_retired, retired_chunk(c.get(), to_id));
  return counts;
}

std::uint64_t settle_pair_links(ActivationGraph& graph, std::string_view from_id,
                                std::string_view to_id, const PairLinkCounts& counts,
                                std::initializer_list<std::uint8_t> kinds) {
  std::uint64_t n = 0;
  for (std::uint8_t kind : kinds) {
    if (kind < counts.live.size()) n += graph.trim_edges_of_kind(from_id, to_id, kind, counts.live[kind]);
  }
  if (counts.from_retired) graph.retire_chunk_node(from_id);
  if (counts.to_retired) graph.retire_chunk_node(to_id);
  return n;
}

}  // namespace quorvane::hippocampus
