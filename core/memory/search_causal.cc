// search_causal: past decisions and their outcomes that resemble a query.
// The activation graph answers first; without it, embedding similarity, then
// BM25 over the edge texts. No query lists the most confident edges. With
// `explain`, each hit names its source and a section lists past episodes
// whose outcome contradicts the best-matching one.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/memory/bridge.h"
#include "core/memory/causal_hit.h"
#include "core/memory/engine.h"
#include "core/retrieval/edge_search.h"
#include "core/store/polarity.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

constexpr std::string_view kSeedTag = "   ↳ [seed]\n";
constexpr std::string_view kNoneFound = "\n⚠️ contradicting history: none found in top evidence pool.\n";

std::optional<std::string> owned(std::optional<std::string_view> s) {
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// Candidates of the contradiction pool: max(4 x limit, 20), saturating.
std::uint64_t contradiction_pool_size(std::uint64_t limit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(limit > kMax / 4 ? kMax : 4 * limit, 20);
}

// A semantic or BM25 candidate list, numbered, within the token budget.
std::string render_hit_list(std::string_view label, const std::vector<store::CausalEdge>& edges,
                            std::string_view detail, std::uint64_t max_tokens, bool explain) {
  std::string out = fmt::format("[{}/{}] Found {} past episode(s)", label, detail, edges.size());
  if (max_tokens > 0) fmt::format_to(std::back_inserter(out), " (token budget: {})", max_tokens);
  out += ":\n\n";
  std::uint64_t remaining = max_tokens;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    RenderedHit hit = render_causal_hit(edges[i], i + 1, detail);
    if (max_tokens > 0) {
      if (hit.cost > remaining) {
        fmt::format_to(std::back_inserter(out), "… {} more result(s) truncated (token budget)\n", edges.size() - i);
        break;
      }
      remaining -= hit.cost;
    }
    if (explain) {
      out += trim(hit.text);
      out += "\n";
      out += kSeedTag;
      out += "\n";
    } else {
      out += hit.text;
    }
  }
  return out;
}

// The listing of a blank or absent query: the most confident live edges
// matching it as a substring, at full detail, no budget. Only the edges
// shown count as accessed.
std::string keyword_listing(const store::CausalStore& store, const std::optional<std::string>& task_tag,
                            const std::optional<std::string>& query, std::uint64_t limit, bool explain) {
  auto page = store.search_causal_keyword_page(task_tag, query, limit);
  if (!page.ok()) return fmt::format("❌ Search failed: {}", page.error().what());
  if (page->total == 0) return "[keyword] 📭 No past causal episodes found matching your query.";
  std::string out =
      fmt::format("[keyword] Found {} past episode(s) (showing {}):\n\n", page->total, page->edges.size());
  std::uint64_t i = 0;
  for (const store::CausalEdge& e : page->edges) {
    fmt::format_to(std::back_inserter(out), "{}. (#{}) [{}] \"{}\"\n   →({})→ \"{}\"\n   confidence: {:.0f}%\n", ++i,
                   e.id, e.task_tag ? std::string_view(*e.task_tag) : "untagged", e.from_text, e.relation, e.to_text,
                   e.confidence * 100.0);
    if (explain) out += kSeedTag;
    out += "\n";
  }
  return out;
}

// The polarity an edge stands for: its stored "positive" or "negative" (any
// other stored text: none), else what the signal words of its outcome say.
std::optional<store::Polarity> belief_of(const store::CausalEdge& edge) {
  if (edge.outcome_polarity) {
    if (*edge.outcome_polarity == "positive") return store::Polarity::kPositive;
    if (*edge.outcome_polarity == "negative") return store::Polarity::kNegative;
    return std::nullopt;
  }
  const store::Polarity p = store::signal_word_polarity(edge.to_text);
  if (p == store::Polarity::kPositive || p == store::Polarity::kNegative) return p;
  return std::nullopt;
}

// The episodes of the BM25 evidence pool whose outcome opposes the top
// hit's; nothing when the pool cannot be read.
std::string contradiction_section(const store::CausalStore& store, const std::optional<std::string>& task_tag,
                                  std::string_view query, std::uint64_t limit, std::string_view detail) {
  auto pool = store.search_causal_bm25(task_tag, query, contradiction_pool_size(limit));
  if (!pool.ok()) return {};
  std::optional<store::Polarity> top;
  for (const auto& [edge, score] : *pool) {
    if ((top = belief_of(edge))) break;
  }
  if (!top) return std::string(kNoneFound);

  std::vector<const store::CausalEdge*> opposing;
  for (const auto& [edge, score] : *pool) {
    if (opposing.size() >= limit) break;
    const auto belief = belief_of(edge);
    if (belief && *belief != *top) opposing.push_back(&edge);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(opposing.size());
  for (const store::CausalEdge* e : opposing) ids.push_back(e->id);
  store.record_access(ids);
  if (opposing.empty()) return std::string(kNoneFound);

  std::string out =
      fmt::format("\n⚠️ contradicting history ({} episode(s) opposing the top belief):\n\n", opposing.size());
  const std::string_view belief = *top == store::Polarity::kNegative ? "failure" : "success";
  const std::string_view scope_note = task_tag ? "" : " (no task_tag scope)";
  for (std::size_t i = 0; i < opposing.size(); ++i) {
    out += trim(render_causal_hit(*opposing[i], i + 1, detail).text);
    fmt::format_to(std::back_inserter(out), "\n   ↳ [contradiction: opposes the {}-belief of your top hit{}]\n\n",
                   belief, scope_note);
  }
  return out;
}

}  // namespace

std::string MemoryEngine::search_causal(const SearchCausalRequest& request) {
  const std::optional<std::string> task_tag = owned(request.task_tag);
  const std::optional<std::string> query = owned(request.query);
  const std::uint64_t limit = request.limit;
  const std::string_view detail = request.detail_level;
  const std::uint64_t max_tokens = request.max_tokens;
  const bool explain = request.explain;

  // A blank query is used as it is: its text filters the listing.
  if (!query || trim(*query).empty()) return keyword_listing(store_, task_tag, query, limit, explain);

  std::string out = [&]() -> std::string {
    if (auto text = hippocampus_recall({.query = *query,
                                        .task_tag = task_tag,
                                        .direction = hippocampus::kForward,
                                        .limit = limit,
                                        .detail = detail,
                                        .max_tokens = max_tokens,
                                        .explain = static_cast<std::uint8_t>(explain ? 1 : 0)})) {
      return std::move(*text);
    }
    // An empty semantic result goes on to BM25: edges written from session
    // logs and distillation have no vectors, so semantic search alone would
    // miss them.
    if (auto vec = embed_query_blocking(*query); vec.ok() && vec->has_value()) {
      auto scored = retrieval::search_edges_semantic(store_, **vec, *query, task_tag, limit);
      if (scored.ok() && !scored->empty()) {
        std::vector<store::CausalEdge> edges;
        edges.reserve(scored->size());
        for (auto& [edge, score] : *scored) edges.push_back(std::move(edge));
        return render_hit_list("semantic", edges, detail, max_tokens, explain);
      }
    }
    auto edges = retrieval::search_edges_bm25(store_, task_tag, *query, limit);
    if (!edges.ok()) return fmt::format("❌ Search failed: {}", edges.error().what());
    if (edges->empty()) return "[bm25] 📭 No past causal episodes found matching your query.";
    return render_hit_list("bm25", *edges, detail, max_tokens, explain);
  }();

  if (explain) out += contradiction_section(store_, task_tag, *query, limit, detail);
  return out;
}

}  // namespace quorvane::memory
