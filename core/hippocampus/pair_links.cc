/*
 * Reads how many live store rows link two chunk ids, counted by graph link kind, then trims the
 * live graph's links between them to those counts. read_pair_link_counts turns store rows into a
 * PairLinkCounts; settle_pair_links hands each requested kind's count to trim_edges_of_kind as the
 * number to keep and retires the ends the counts mark, so the counts are read first and settled
 * after.
 */
#include "core/hippocampus/pair_links.h"

#include "core/hippocampus/graph.h"
#include "core/hippocampus/relation.h"
#include "core/store/graph_reads.h"

namespace quorvane::hippocampus {

Result<PairLinkCounts> read_pair_link_counts(const store::CausalStore& store, std::string_view from_id,
                                             std::string_view to_id) {
  QV_ASSIGN(store::PairLinkRows rows, store::read_pair_link_rows(store, from_id, to_id));
  PairLinkCounts counts;
  for (const std::string& relation : rows.live_relations) ++counts.live[Relation::parse_code(relation)];
  counts.live[kMeta] += static_cast<std::uint64_t>(rows.live_meta_edges);
  counts.live[kCooccurrence] += static_cast<std::uint64_t>(rows.cooccurrence_rows);
  counts.from_retired = rows.from_retired;
  counts.to_retired = rows.to_retired;
  return counts;
}

std::uint64_t settle_pair_links(ActivationGraph& graph, std::string_view from_id,
                                std::string_view to_id, const PairLinkCounts& counts,
                                std::initializer_list<std::uint8_t> kinds) {
  std::uint64_t n = 0;
  for (std::uint8_t kind : kinds) {
    // Kinds past the array's seven slots are skipped, not read out of range.
    if (kind < counts.live.size()) n += graph.trim_edges_of_kind(from_id, to_id, kind, counts.live[kind]);
  }
  if (counts.from_retired) graph.retire_chunk_node(from_id);
  if (counts.to_retired) graph.retire_chunk_node(to_id);
  return n;
}

}  // namespace quorvane::hippocampus
