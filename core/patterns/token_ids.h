// Token texts interned as dense integer ids, and set operations on sorted
// id lists. Ids are numbered in ascending byte order of the texts, so a
// sorted id list is also a byte-sorted token list. Not thread-safe while
// being filled; read-only use afterwards is safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::patterns {

using TokenId = std::uint32_t;

class TokenInterner {
 public:
  // Interns the tokens of one list and returns their provisional ids, in
  // order, repeats kept. Provisional ids become final with finish().
  std::vector<TokenId> add_list(const std::vector<std::string>& tokens);

  // Renumbers every id handed out so far, in place in `lists`, into byte
  // order of the texts. Call once, after the last add_list.
  void finish(std::vector<std::vector<TokenId>>& lists);

  std::size_t size() const { return texts_.size(); }
  // The text of a final id.
  std::string_view text(TokenId id) const { return texts_[id]; }

 private:
  std::unordered_map<std::string, TokenId> ids_;
  std::vector<std::string> texts_;
};

// The distinct ids of `list`, ascending.
std::vector<TokenId> sorted_id_set(std::span<const TokenId> list);

// Number of ids two ascending distinct lists have in common.
std::size_t common_count(std::span<const TokenId> a, std::span<const TokenId> b);

// The ids two ascending distinct lists have in common, ascending.
std::vector<TokenId> common_ids(std::span<const TokenId> a, std::span<const TokenId> b);

// |A ∩ B| / |A ∪ B| of two ascending distinct lists in double precision;
// 0.0 when both are empty. Equals token_set_similarity_pair of the texts.
double id_set_similarity(std::span<const TokenId> a, std::span<const TokenId> b);

}  // namespace quorvane::patterns
