/*
 * Builds the two-way links between fact rows and the chunk rows that share enough words with them,
 * at load time. build_fact_links indexes the terms of every row that is not a fact or scope row,
 * keyed by row position. It then asks fact_links_for for the links of each listed fact and emits
 * one kFact edge in each direction at the link's weight.
 */
#include "core/hippocampus/fact_links.h"

namespace quorvane::hippocampus {

bool is_generic_term(std::string_view term) {
  return std::find(GENERIC_TERMS.begin(), GENERIC_TERMS.end(), term) != GENERIC_TERMS.end();
}

float fact_link_weight(std::uint32_t shared_terms) {
  // For example, 3 shared terms give 0.6, and 5 or more reach the 0.8 cap.
  return std::min(0.3f + 0.1f * static_cast<float>(shared_terms), 0.8f);
}

std::vector<GraphEdgeRow> ActivationGraph::build_fact_links(const std::vector<GraphNodeRow>& nodes,
                                                            const std::vector<std::size_t>& fact_positions) {
  // A term index over the chunk rows, by row position.
  TermIndex terms;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Row positions serve as chunk ids, so link.chunk indexes nodes directly below.
    if (!is_fact_or_scope_key(nodes[i].key)) terms.add_text(nodes[i].text, static_cast<std::uint32_t>(i));
  }
  std::vector<GraphEdgeRow> out;
  auto tag_of = [&nodes](std::uint32_t pos) -> const std::optional<std::string>& { return nodes[pos].tag; };
  for (std::size_t pos : fact_positions) {
    const GraphNodeRow& fact = nodes[pos];
    for (const FactLink& link : fact_links_for(fact.text, fact.scope, terms, tag_of)) {
      const std::string& chunk_key = nodes[link.chunk].key;
      out.push_back({fact.key, chunk_key, link.weight, true, kFact});
      out.push_back({chunk_key, fact.key, link.weight, true, kFact});
    }
  }
  return out;
}

}  // namespace quorvane::hippocampus
