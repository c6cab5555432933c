// KeyTable: an open-addressing hash index from a node key to a node index.
// The keys themselves live elsewhere (the graph's key storage); the table
// holds only indices, 4 bytes a slot, at most half full. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvane::hippocampus {

class KeyTable {
 public:
  // `key_of(v)` returns the key of node v for every stored index.
  template <class KeyOf>
  std::optional<std::uint32_t> find(std::string_view key, const KeyOf& key_of) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = hash(key) & mask(); slots_[i] != kEmpty; i = (i + 1) & mask()) {
      if (key_of(slots_[i]) == key) return slots_[i];
    }
    return std::nullopt;
  }

  // Points `key` at node v. Returns the node the key named before, if any.
  template <class KeyOf>
  std::optional<std::uint32_t> assign(std::string_view key, std::uint32_t v, const KeyOf& key_of) {
    if ((size_ + 1) * 2 > slots_.size()) grow(key_of);
    std::size_t i = hash(key) & mask();
    for (; slots_[i] != kEmpty; i = (i + 1) & mask()) {
      if (key_of(slots_[i]) == key) {
        const std::uint32_t old = slots_[i];
        slots_[i] = v;
        return old;
      }
    }
    slots_[i] = v;
    ++size_;
    return std::nullopt;
  }

  // Makes room for `n` keys without growing.
  template <class KeyOf>
  void reserve(std::size_t n, const KeyOf& key_of) {
    while (n * 2 > slots_.size()) grow(key_of);
  }

  std::size_t size() const { return size_; }
  std::size_t capacity_bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::size_t mask() const { return slots_.size() - 1; }

  template <class KeyOf>
  void grow(const KeyOf& key_of) {
    std::vector<std::uint32_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (std::uint32_t v : old) {
      if (v == kEmpty) continue;
      std::size_t i = hash(key_of(v)) & mask();
      while (slots_[i] != kEmpty) i = (i + 1) & mask();
      slots_[i] = v;
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace quorvane::hippocampus
