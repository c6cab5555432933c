/*
 * Interns token texts to dense ids and works on sorted id sets. add_list hands out provisional ids
 * in first-seen order, and finish renumbers them into byte order. FlatSets and the merge helpers
 * then treat ascending distinct id lists as sets.
 */
#include "core/patterns/token_ids.h"

#include <algorithm>
#include <numeric>

namespace quorvane::patterns {

std::vector<TokenId> TokenInterner::add_list(const std::vector<std::string>& tokens) {
  std::vector<TokenId> out;
  out.reserve(tokens.size());
  for (const std::string& t : tokens) {
    // A new text gets the next provisional id, which is its first-seen position; a repeat reuses
    // the stored one.
    auto [it, fresh] = ids_.try_emplace(t, static_cast<TokenId>(texts_.size()));
    if (fresh) texts_.push_back(t);
    out.push_back(it->second);
  }
  return out;
}

void TokenInterner::finish(std::vector<std::vector<TokenId>>& lists) {
  std::vector<TokenId> order(texts_.size());
  std::iota(order.begin(), order.end(), TokenId{0});
  // Sorts provisional ids by byte comparison of their texts.
  std::sort(order.begin(), order.end(), [&](TokenId a, TokenId b) { return texts_[a] < texts_[b]; });
  std::vector<TokenId> rank(texts_.size());
  std::vector<std::string> sorted(texts_.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    // rank maps provisional to final ids. Example: texts zeta, alpha, mid give ranks 2, 0, 1.
    rank[order[r]] = static_cast<TokenId>(r);
    sorted[r] = std::move(texts_[order[r]]);
  }
  texts_ = std::move(sorted);
  // The map is dropped after renumbering, so add_list must not be called again.
  ids_.clear();
  for (auto& list : lists) {
    for (TokenId& id : list) id = rank[id];
  }
}

void FlatSets::add(std::span<const TokenId> list) {
  const std::vector<TokenId> set = sorted_id_set(list);
  // Offsets and sizes are stored as 32-bit values.
  spans_.push_back({static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(set.size())});
  ids_.insert(ids_.end(), set.begin(), set.end());
}

std::vector<TokenId> sorted_id_set(std::span<const TokenId> list) {
  std::vector<TokenId> out(list.begin(), list.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::size_t common_count(std::span<const TokenId> a, std::span<const TokenId> b) {
  std::size_t n = 0;
  auto i = a.begin();
  auto j = b.begin();
  // Merge walk that relies on both lists being ascending and distinct. Example: {1,3,5} and
  // {3,4,5} meet at 3 and 5, giving 2.
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n;
      ++i;
      ++j;
    }
  }
  return n;
}

std::vector<TokenId> common_ids(std::span<const TokenId> a, std::span<const TokenId> b) {
  std::vector<TokenId> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

double id_set_similarity(std::span<const TokenId> a, std::span<const TokenId> b) {
  const std::size_t common = common_count(a, b);
  // Union size by inclusion–exclusion; two empty lists give 0.0 rather than dividing by zero.
  const std::size_t all = a.size() + b.size() - common;
  if (all == 0) return 0.0;
  return static_cast<double>(common) / static_cast<double>(all);
}

}  // namespace quorvane::patterns
