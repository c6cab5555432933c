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

// Many token sets (ascending distinct ids) in one flat array, so reading
// the set of a random member touches little memory.
class FlatSets {
 public:
  // Appends the distinct ids of `list` as the next set.
  void add(std::span<const TokenId> list);
  std::span<const TokenId> operator[](std::size_t i) const {
    return {ids_.data() + spans_[i].begin, spans_[i].size};
  }
  std::size_t set_size(std::size_t i) const { return spans_[i].size; }
  std::size_t size() const { return spans_.size(); }

 private:
  struct Span {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
  };
  std::vector<Span> spans_;
  std::vector<TokenId> ids_;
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
