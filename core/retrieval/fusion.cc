/*
 * Fuses several ranked id lists by reciprocal rank, numbers the fused ids from 1, and keeps facts
 * and edges whose "kind:id" key ranks within a limit. Separately, it counts how many query terms
 * appear among the tokens of an edge's decision and outcome text. That count is used to drop, key
 * or order edges, with confidence breaking ties through a stable merge sort that tolerates NaN.
 */
#include "core/retrieval/fusion.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/text/tokenizer.h"

namespace quorvane::retrieval {
namespace {

// A stable bottom-up merge sort. Unlike std::stable_sort it is well defined for
// a comparator that is not a strict weak order (one that treats NaN as equal
// to everything): an element moves ahead of an earlier one only when
// `before(later, earlier)` holds.
template <class T, class Before>
void stable_merge_sort(std::vector<T>& v, Before before) {
  // Sorted runs of `width` elements are merged pairwise into `merged`, and the width doubles each
  // pass; n = 5 takes passes at widths 1, 2 and 4.
  const std::size_t n = v.size();
  if (n < 2) return;
  std::vector<T> merged;
  merged.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    merged.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo;
      std::size_t j = mid;
      while (i < mid && j < hi) merged.push_back(std::move(before(v[j], v[i]) ? v[j++] : v[i++]));
      while (i < mid) merged.push_back(std::move(v[i++]));
      while (j < hi) merged.push_back(std::move(v[j++]));
    }
    // After the swap `v` holds the pass's result, and the old storage becomes the buffer that the
    // next pass clears.
    v.swap(merged);
  }
}

// Looks up a key such as "fact:12". Items that are absent or ranked above `limit` are dropped, and
// kept items stay in input order, not rank order.
template <class Ranked, class Item>
void keep_if_ranked(std::vector<Ranked>& out, const RankMap& ranks, std::uint64_t limit, std::string_view kind,
                    std::int64_t id, Item&& item) {
  auto it = ranks.find(fmt::format("{}:{}", kind, id));
  if (it == ranks.end() || it->second > limit) return;
  out.push_back(Ranked{it->second, std::forward<Item>(item)});
}

}  // namespace

// Position pos adds 1 / (pos + kRrfK + 1) to an id's score, so an id that opens two lists scores 2
// / (kRrfK + 1). Equal totals keep first-seen order.
std::vector<FusedId> reciprocal_rank_fusion(std::span<const std::vector<std::string>> lists) {
  std::vector<FusedId> fused;
  // Position of each id in `fused`; keys view the caller's strings, which
  // outlive this call (views of fused[i].id would move on reallocation).
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& list : lists) {
    for (std::size_t pos = 0; pos < list.size(); ++pos) {
      const double contribution = 1.0 / static_cast<double>(pos + kRrfK + 1);
      auto [it, fresh] = index.try_emplace(list[pos], fused.size());
      if (fresh) {
        fused.push_back({list[pos], contribution});
      } else {
        fused[it->second].score += contribution;
      }
    }
  }
  // Scores are finite and positive, so `>` is a strict weak order here.
  std::stable_sort(fused.begin(), fused.end(), [](const FusedId& a, const FusedId& b) { return a.score > b.score; });
  return fused;
}

RankMap fused_ranks(std::span<const FusedId> fused) {
  RankMap ranks;
  ranks.reserve(fused.size());
  // Ranks start at 1, so a `limit` of 3 keeps the top three fused ids.
  for (std::size_t i = 0; i < fused.size(); ++i) ranks.emplace(fused[i].id, i + 1);
  return ranks;
}

std::vector<RankedFact> select_fused_facts(std::vector<store::AgentFact> facts, const RankMap& ranks,
                                           std::uint64_t limit) {
  std::vector<RankedFact> out;
  for (auto& fact : facts) {
    const std::int64_t id = fact.id;
    keep_if_ranked(out, ranks, limit, "fact", id, std::move(fact));
  }
  return out;
}

std::vector<RankedEdge> select_fused_edges(EdgeMap edges, const RankMap& ranks, std::uint64_t limit) {
  std::vector<RankedEdge> out;
  for (auto& entry : edges) keep_if_ranked(out, ranks, limit, "causal", entry.second.id, std::move(entry.second));
  return out;
}

// Returns the edge that was replaced when `id` was already present, and nothing on a fresh insert.
std::optional<store::CausalEdge> edge_map_insert(EdgeMap& map, std::int64_t id, store::CausalEdge edge) {
  auto [it, fresh] = map.try_emplace(id, std::move(edge));
  if (fresh) return std::nullopt;
  // try_emplace left `edge` untouched when the id was present.
  return std::exchange(it->second, std::move(edge));
}

std::uint64_t query_term_overlap(std::span<const std::string> query_terms, const store::CausalEdge& edge) {
  if (query_terms.empty()) return 0;
  std::string text;
  text.reserve(edge.from_text.size() + 1 + edge.to_text.size());
  // The space keeps the last word of the decision and the first word of the outcome from joining
  // into one token.
  text.append(edge.from_text).append(" ").append(edge.to_text);
  const std::vector<std::string> tokens = tokenize(text, /*split_camel_case=*/true);
  const TokenSet present = token_set(tokens);
  std::uint64_t overlap = 0;
  // Repeated query terms each count, because the loop runs over the terms, not over a set.
  for (const auto& term : query_terms) overlap += present.contains(term) ? 1 : 0;
  return overlap;
}

std::vector<store::CausalEdge> retain_query_overlap(std::vector<store::CausalEdge> edges,
                                                    std::span<const std::string> query_terms) {
  // An empty term list gives every edge an overlap of 0, so every edge is removed.
  std::erase_if(edges, [&](const store::CausalEdge& e) { return query_term_overlap(query_terms, e) == 0; });
  return edges;
}

std::vector<OverlapEdge> key_by_query_overlap(std::vector<store::CausalEdge> edges,
                                              std::span<const std::string> query_terms) {
  std::vector<OverlapEdge> out;
  out.reserve(edges.size());
  for (auto& e : edges) {
    const std::uint64_t overlap = query_term_overlap(query_terms, e);
    out.push_back({overlap, std::move(e)});
  }
  return out;
}

// Sorts by higher overlap first, then higher confidence. The custom merge sort is used because a
// NaN confidence makes this comparator no strict weak order.
void sort_by_overlap_then_confidence(std::vector<OverlapEdge>& edges) {
  stable_merge_sort(edges, [](const OverlapEdge& a, const OverlapEdge& b) {
    if (a.overlap != b.overlap) return a.overlap > b.overlap;
    return a.edge.confidence > b.edge.confidence;  // false both ways for NaN: equal
  });
}

// Drops the overlap keys and appends the edges in their current order after what `out` already
// holds.
void append_unkeyed_edges(std::vector<store::CausalEdge>& out, std::vector<OverlapEdge> keyed) {
  out.reserve(out.size() + keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.edge));
}

}  // namespace quorvane::retrieval
