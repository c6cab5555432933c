// The spread step of retrieve: seeding and spreading activation over the
// live graph, and sorting what it reached into chunks and facts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "core/hippocampus/graph_cache.h"
#include "core/hippocampus/relation.h"
#include "core/retrieval/retrieve_steps.h"

namespace quorvane::retrieval {
namespace {

// The rest of a "fact:" key as a whole signed 64-bit decimal (an optional
// leading "+" or "-").
std::optional<std::int64_t> parse_fact_id(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') return std::nullopt;
  }
  std::int64_t id = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (rest.empty() || ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
  return id;
}

// Sorts the activated nodes at or above the threshold into `out`.
void classify(const hippocampus::ActivationGraph& g, std::span<const hippocampus::ActivatedNode> activated,
              Activation& out) {
  std::unordered_map<std::uint32_t, std::uint32_t> text_of_predecessor;
  std::unordered_set<std::int64_t> fact_seen;
  // Reserved up front: chunk_at views the keys of chunks, which must not move.
  out.chunks.reserve(activated.size());
  out.chunk_at.reserve(activated.size());
  for (const auto& node : activated) {
    if (std::fabs(node.activation) < g.threshold()) continue;
    ++out.activated_nodes;
    out.max_hop = std::max(out.max_hop, node.hop);
    Origin origin;
    origin.hop = node.hop;
    if (node.origin.kind <= hippocampus::kCooccurrence) {
      origin.via_relation = hippocampus::Relation::name(node.origin.kind);
      auto [it, fresh] = text_of_predecessor.try_emplace(node.origin.predecessor,
                                                         static_cast<std::uint32_t>(out.via_texts.size()));
      if (fresh) out.via_texts.emplace_back(g.text(node.origin.predecessor));
      origin.via_text = it->second;
    }
    const std::string_view key = g.key(node.node);
    // The co-occurrence buffer takes pairs in key order until it holds its
    // cap, so keys past the first cap + 1 could never be paired.
    if (out.keys.size() <= hippocampus::GraphCache::COOCCURRENCE_BUFFER_CAP) out.keys.emplace_back(key);
    if (key.starts_with("fact:")) {
      if (auto id = parse_fact_id(key.substr(5)); id && fact_seen.insert(*id).second) {
        out.facts.push_back({*id, std::move(origin)});
      }
    } else if (!key.starts_with("scope:")) {
      if (!out.chunk_at.contains(key)) {
        out.chunks.push_back({std::string(key), node.activation, std::move(origin)});
        out.chunk_at.emplace(out.chunks.back().key, out.chunks.size() - 1);
      }
    }
  }
}

}  // namespace

std::optional<Activation> spread_from_seeds(hippocampus::GraphCache& graph, std::string_view query,
                                            const std::optional<std::string>& task_tag,
                                            std::span<const RecallSeed> seeds) {
  // Each thread spreads on working arrays of its own, so recalls share the graph.
  thread_local hippocampus::ActivationGraph::SpreadScratch scratch;
  std::optional<Activation> out;
  std::vector<hippocampus::ActivatedNode> activated;
  bool spread = false;
  std::uint64_t builds = 0;
  graph.with_graph_shared([&](const hippocampus::ActivationGraph& g, std::uint64_t graph_builds) {
    if (g.node_count() == 0) return;

    std::vector<std::uint32_t> seed_nodes = g.seed_nodes(query, task_tag);
    std::unordered_set<std::uint32_t> listed(seed_nodes.begin(), seed_nodes.end());
    for (const RecallSeed& s : seeds) {
      if (auto v = g.find(s.id); v && listed.insert(*v).second) seed_nodes.push_back(*v);
    }
    if (seed_nodes.empty()) return;

    activated = g.spread_only(seed_nodes, hippocampus::kForward, scratch);
    // Without co-occurrence edges learning changes nothing: no writer lock.
    spread = g.learns();
    builds = graph_builds;
    if (activated.empty()) return;
    classify(g, activated, out.emplace());
  });
  // A spread learns whatever it reached.
  if (spread) graph.learn_from(activated, builds);
  return out;
}

}  // namespace quorvane::retrieval
