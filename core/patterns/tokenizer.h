// The tokenizers behind every lexical comparison: the token index, BM25,
// SimHash, the activation graph's term index and text similarity.
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvane {

// Splits text into lower-cased ASCII words (stop words dropped) and bigrams
// of non-ASCII letter/digit runs. With `split_camel_case`, a word with
// camelCase boundaries is followed by its parts.
std::vector<std::string> tokenize(std::string_view text, bool split_camel_case);

// Capitalised words that do not open a sentence, lower-cased (for the entity boost).
std::vector<std::string> tokenize_query_terms(std::string_view text);

using TokenSet = std::unordered_set<std::string_view>;

// The distinct members of `tokens`; the set borrows the strings and must not outlive them.
TokenSet token_set(const std::vector<std::string>& tokens);

// |a ∪ b|.
std::size_t token_set_union_count(const TokenSet& a, const TokenSet& b);

// Jaccard similarity of the token sets of two texts (camelCase split off):
// 1.0 when both are empty.
float jaccard_similarity(std::string_view a, std::string_view b);

}  // namespace quorvane
