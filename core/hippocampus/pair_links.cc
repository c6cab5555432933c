#include "core/hippocampus/pair_links.h"

#include "core/hippocampus/graph.h"
#include "core/hippocampus/relation.h"
#include "core/store/store.h"

namespace quorvane::hippocampus {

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
  return counts;
}

std::uint64_t settle_pair_links(ActivationGraph& graph, std::string_view from_id,
                                std::string_view to_id, const PairLinkCounts& counts,
                                std::initializer_list<std::uint8_t> kinds) {
  std::uint64_t n = 0;
  for (std::uint8_t kind : kinds) {
    if (kind < counts.live.size()) n += graph.trim_edges_of_kind(from_id, to_id, kind, counts.live[kind]);
  }
  return n;
}

}  // namespace quorvane::hippocampus
