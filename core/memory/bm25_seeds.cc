/*
 * Filters the store's BM25 search for the causal queries. A limit of 0 or a text without tokens
 * returns nothing without querying the store, and hits that don't score above zero are dropped.
 */
#include "core/memory/bm25_seeds.h"

#include <algorithm>

#include "core/store/store.h"
#include "core/text/tokenizer.h"

namespace quorvane::memory {

Result<std::vector<std::pair<store::CausalEdge, double>>> bm25_edge_hits(const store::CausalStore& store,
                                                                         const std::optional<std::string>& task_tag,
                                                                         std::string_view text, std::uint64_t limit) {
  std::vector<std::pair<store::CausalEdge, double>> hits;
  if (limit == 0 || tokenize(text, /*split_camel_case=*/true).empty()) return hits;
  QV_ASSIGN(hits, store.search_causal_bm25(task_tag, text, limit));
  // Drops zero, negative and NaN scores (NaN > 0 is false); erase_if keeps the store's best-first
  // order.
  std::erase_if(hits, [](const auto& h) { return !(h.second > 0.0); });
  return hits;
}

}  // namespace quorvane::memory
