/*
 * Keeps an LRU map as a list of entries, most recent first, plus a hash map whose string_view keys
 * point into those list nodes. splice moves a node to the front without invalidating its text, so
 * the keys stay valid. A capacity of 0 is treated as 1.
 */
#include "core/embed/embedding_cache.h"

namespace quorvane::embed {

EmbeddingCache::EmbeddingCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
  index_.reserve(capacity_);
}

std::optional<std::vector<float>> EmbeddingCache::get(std::string_view text) {
  auto it = index_.find(text);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->vec;
}

bool EmbeddingCache::contains(std::string_view text) const { return index_.contains(text); }

void EmbeddingCache::put(std::string_view text, std::vector<float> vec) {
  if (auto it = index_.find(text); it != index_.end()) {
    it->second->vec = std::move(vec);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (index_.size() >= capacity_) {
    // Erase the index entry before pop_back, because its key views the string owned by that list
    // node.
    index_.erase(order_.back().text);
    order_.pop_back();
  }
  order_.push_front(Entry{std::string(text), std::move(vec)});
  // The key views the new front node's string, which stays put until that node is erased.
  index_.emplace(order_.front().text, order_.begin());
}

}  // namespace quorvane::embed
