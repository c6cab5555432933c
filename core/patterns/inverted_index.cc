/*
 * Builds posting lists in one flat array indexed by per-token offsets, then proposes later
 * documents that share a token whose list is short enough.
 */
#include "core/patterns/inverted_index.h"

#include <algorithm>

namespace quorvane::patterns {

// For example, 250000 documents give 250; under 100000 documents the floor of 100 holds.
std::size_t posting_limit(std::size_t documents) { return std::max<std::size_t>(100, documents / 1000); }

InvertedIndex::InvertedIndex(const std::vector<std::vector<TokenId>>& token_lists, std::size_t vocabulary)
    : offsets_(vocabulary + 1, 0) {
  for (const auto& list : token_lists) {
    // Counts each token's occurrences in the slot after its own, so the prefix sum below turns
    // counts into start offsets.
    for (TokenId t : list) ++offsets_[t + 1];
  }
  for (std::size_t t = 0; t < vocabulary; ++t) offsets_[t + 1] += offsets_[t];
  postings_.resize(offsets_[vocabulary]);
  std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
  // Documents are visited in order, so every list comes out ascending.
  for (std::size_t d = 0; d < token_lists.size(); ++d) {
    for (TokenId t : token_lists[d]) postings_[fill[t]++] = static_cast<std::uint32_t>(d);
  }
}

void InvertedIndex::later_partners(std::size_t doc, std::span<const TokenId> tokens, std::size_t limit,
                                   std::vector<std::uint32_t>& out) const {
  out.clear();
  for (TokenId t : tokens) {
    if (list_length(t) > limit) continue;
    const auto begin = postings_.begin() + static_cast<std::ptrdiff_t>(offsets_[t]);
    const auto end = postings_.begin() + static_cast<std::ptrdiff_t>(offsets_[t + 1]);
    // upper_bound on the ascending list keeps only documents after doc, so each pair is proposed
    // once, from its earlier member.
    out.insert(out.end(), std::upper_bound(begin, end, static_cast<std::uint32_t>(doc)), end);
  }
  std::sort(out.begin(), out.end());
  // Sorting then unique merges a document reached through several tokens or through repeated
  // occurrences.
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace quorvane::patterns
