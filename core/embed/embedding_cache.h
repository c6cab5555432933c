// EmbeddingCache: a least-recently-used map from exact text to its vector.
// Not thread-safe; the process-wide instance sits behind its own mutex.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::embed {

class EmbeddingCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 256;

  explicit EmbeddingCache(std::size_t capacity = kDefaultCapacity);

  // A copy of the vector stored for exactly `text` (bytes compared, no
  // trimming or case folding), which becomes the most recently used entry;
  // nullopt when absent.
  std::optional<std::vector<float>> get(std::string_view text);

  // Stores `vec` under `text` as the most recently used entry, replacing an
  // existing one; evicts the least recently used entry when full.
  void put(std::string_view text, std::vector<float> vec);

  bool contains(std::string_view text) const;
  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::string text;
    std::vector<float> vec;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };

  std::size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  // Keys are views of the texts owned by `order_` (list nodes never move).
  std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, Eq> index_;
};

}  // namespace quorvane::embed
