/*
 * Answers a query from the in-memory activation graph alone. It first refreshes the graph. Then,
 * under the graph mutex, it seeds nodes from the query, spreads activation, feeds the keys of
 * strongly activated nodes back as co-occurrence, and renders a numbered list. The detail level
 * sets the per-line truncation and token cost, and the limit and optional budget cap the lines
 * written.
 */
#include "core/retrieval/hippocampus_recall.h"

#include <fmt/format.h>

#include <cmath>

#include "core/hippocampus/graph_cache.h"
#include "core/hippocampus/relation.h"
#include "core/retrieval/provenance.h"
#include "core/util/text.h"

namespace quorvane::retrieval {
namespace {

// Seeds, spreads and renders on `g`; the caller holds the graph mutex.
std::optional<std::string> recall_on_graph(hippocampus::GraphCache& cache, hippocampus::ActivationGraph& g,
                                           const HippocampusRecallOptions& o) {
  // An empty graph gives nothing before any seeding or learning happens.
  if (g.node_count() == 0) return std::nullopt;
  const std::uint64_t limit = o.limit;
  const std::string_view detail = o.detail;
  const std::uint64_t max_tokens = o.max_tokens;

  const auto seeds = g.seed_nodes(o.query, o.task_tag);
  if (seeds.empty()) return std::nullopt;
  const auto activated = g.spread_activation(seeds, o.direction, /*learn=*/true);
  if (activated.empty()) return std::nullopt;

  std::vector<std::string> keys;
  for (const auto& node : activated) {
    // Magnitude is compared, so strongly negative nodes count as co-occurring too. Nodes below the
    // threshold are still rendered.
    if (std::fabs(node.activation) >= g.threshold()) keys.emplace_back(g.key(node.node));
  }
  cache.record_cooccurrence(keys);

  // A fixed per-line estimate, not measured from the text. For example, a budget of 100 at l1 (60)
  // fits the first line and leaves 40, which is too little for the second.
  std::size_t cost = 100;
  std::size_t chars = 0;  // 0: full text
  if (detail == "l0") {
    cost = 25;
    chars = 40;
  } else if (detail == "l1") {
    cost = 60;
    chars = 80;
  }

  const std::uint64_t n = activated.size();
  // The header count is the limit capped at the number activated. A limit of 0 renders the header
  // alone.
  const std::uint64_t shown = std::min<std::uint64_t>(limit, n);
  std::string out = fmt::format("[hippocampus/{}/{}] Activated {}/{} nodes via spreading activation",
                                o.direction == 0 ? "forward" : "reverse", detail, shown, n);
  if (max_tokens != 0) out += fmt::format(" (token budget: {})", max_tokens);
  out += ":\n\n";

  std::uint64_t budget = max_tokens;
  std::uint64_t written = 0;
  for (const auto& node : activated) {
    if (written >= limit) break;
    const float pct = std::fabs(node.activation) * 100.0f;
    const char* sign = node.activation > 0 ? "+" : "-";
    const std::string text = chars ? truncate_chars(node.text, chars) : node.text;
    std::string line = fmt::format("{}. [{:.0f}%{}] \"{}\"\n", written + 1, pct, sign, text);
    if (max_tokens != 0) {
      // Checked before the line is appended, so a line that does not fit is counted in shown -
      // written. For example, 5 shown with 1 written gives "4 more".
      if (budget < cost) {
        out += fmt::format("… {} more result(s) truncated (token budget)\n", shown - written);
        break;
      }
      budget -= cost;
    }
    out += line;
    ++written;
    if (o.explain != 0) {
      // Only kinds up to kCooccurrence pass a relation and predecessor text to the provenance tag.
      // Other kinds pass neither.
      const bool has_origin = node.origin.kind <= hippocampus::kCooccurrence;
      std::optional<std::string_view> relation, predecessor;
      if (has_origin) {
        relation = hippocampus::Relation::name(node.origin.kind);
        predecessor = g.text(node.origin.predecessor);
      }
      out += fmt::format("   ↳ {}\n", spread_provenance_tag(node.hop, relation, predecessor));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> hippocampus_recall(hippocampus::GraphCache& graph, const HippocampusRecallOptions& options) {
  // Both run before with_graph takes the mutex.
  graph.refresh_graph();
  graph.maybe_rebuild_graph();

  // The graph mutex is held through seeding, spreading (which may learn) and rendering.
  std::optional<std::string> out;
  // out stays empty unless the lambda runs and recall_on_graph returns text.
  graph.with_graph([&](hippocampus::ActivationGraph& g) { out = recall_on_graph(graph, g, options); });
  return out;
}

}  // namespace quorvane::retrieval
