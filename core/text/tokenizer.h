// The tokenizers behind every lexical comparison: the token index, BM25,
// SimHash, the activation graph's term index and text similarity.
// All functions are pure and safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace quorvane {

// Text is UTF-8; ill-formed sequences are read as U+FFFD and so separate tokens.

// Splits text, in one pass, into lower-cased ASCII words (letters and digits;
// 24 common English stop words dropped) and runs of other letters and digits,
// which give their overlapping two-character windows (a lone character gives
// itself), unchanged. With `split_camel_case`, a word with lower-to-upper case
// boundaries ("parseJSON") is followed by its parts of two or more characters.
// Tokens come in text order, duplicates kept.
std::vector<std::string> tokenize(std::string_view text, bool split_camel_case);

// The same tokens, in the same order, handed one at a time to
// callback(context, token) without building strings; a token's view is
// valid only during the call.
using TokenCallback = void (*)(void* context, std::string_view token);
void for_each_token(std::string_view text, bool split_camel_case, TokenCallback callback, void* context);

// The same with any callable taking a std::string_view.
template <class F>
void for_each_token(std::string_view text, bool split_camel_case, F&& f) {
  using Fn = std::remove_reference_t<F>;
  for_each_token(
      text, split_camel_case, [](void* c, std::string_view token) { (*static_cast<Fn*>(c))(token); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// The entity-like terms of a query: ASCII words (apostrophes included, a
// trailing "'s" cut) that start with a capital in mid-sentence, i.e. not at
// the start of the text nor after ". ! ?" or an opening double quote.
// Lower-cased, in text order, duplicates kept, query stop words dropped.
std::vector<std::string> tokenize_query_terms(std::string_view text);

using TokenSet = std::unordered_set<std::string_view>;

// The distinct members of `tokens`; the set borrows the strings and must not outlive them.
TokenSet token_set(const std::vector<std::string>& tokens);

// |a ∪ b|.
std::size_t token_set_union_count(const TokenSet& a, const TokenSet& b);

// Jaccard similarity of the token sets of two texts (camelCase split off):
// 1.0 when both are empty, 0.0 when only one is.
float jaccard_similarity(std::string_view a, std::string_view b);

}  // namespace quorvane
