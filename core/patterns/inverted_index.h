// An inverted index from token ids to the documents whose token lists hold
// them, for finding similar pairs without comparing all pairs: replay
// scoring pairs edges with it, pattern mining pairs decisions and facts.
// Read-only after construction; safe to share between threads.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/patterns/token_ids.h"

namespace quorvane::patterns {

// The longest posting list that still proposes pairs among `documents`
// documents: max(100, documents / 1000). Longer lists belong to tokens so
// common that they would make every document a partner of every other.
std::size_t posting_limit(std::size_t documents);

class InvertedIndex {
 public:
  // Document d is token_lists[d]. Every occurrence is listed, so a document
  // whose list holds a token twice appears twice under it. `vocabulary` is
  // one more than the largest id used.
  InvertedIndex(const std::vector<std::vector<TokenId>>& token_lists, std::size_t vocabulary);

  // Number of entries under `token` (repeats included).
  std::size_t list_length(TokenId token) const { return offsets_[token + 1] - offsets_[token]; }

  // The documents after `doc` listed under any of `tokens` whose posting
  // list has at most `limit` entries, ascending and distinct, into `out`
  // (cleared first).
  void later_partners(std::size_t doc, std::span<const TokenId> tokens, std::size_t limit,
                      std::vector<std::uint32_t>& out) const;

 private:
  std::vector<std::size_t> offsets_;     // vocabulary + 1 entries
  std::vector<std::uint32_t> postings_;  // ascending document numbers per token
};

}  // namespace quorvane::patterns
