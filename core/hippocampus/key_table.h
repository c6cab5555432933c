// KeyTable: an open-addressing hash index from a key to a 32-bit id (a node
// index, a term id). The keys themselves live elsewhere; each slot holds the
// id and 32 bits of the key's hash, so a probe touches the key only when the
// hash bits agree. Linear probing, at most half full. Not thread-safe.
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
  // `key_of(id)` returns the key of every stored id.
  template <class KeyOf>
  std::optional<std::uint32_t> find(std::string_view key, const KeyOf& key_of) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t h = hash(key);
    for (std::size_t i = h & mask(); slots_[i] != kEmpty; i = (i + 1) & mask()) {
      if (tag_of(slots_[i]) == tag(h) && key_of(id_of(slots_[i])) == key) return id_of(slots_[i]);
    }
    return std::nullopt;
  }

  // Points `key` at `id`. Returns the id the key had before, if any.
  template <class KeyOf>
  std::optional<std::uint32_t> assign(std::string_view key, std::uint32_t id, const KeyOf& key_of) {
    if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2, key_of);
    const std::uint64_t h = hash(key);
    std::size_t i = h & mask();
    for (; slots_[i] != kEmpty; i = (i + 1) & mask()) {
      if (tag_of(slots_[i]) == tag(h) && key_of(id_of(slots_[i])) == key) {
        const std::uint32_t old = id_of(slots_[i]);
        slots_[i] = make_slot(h, id);
        return old;
      }
    }
    slots_[i] = make_slot(h, id);
    ++size_;
    return std::nullopt;
  }

  // Makes room for `n` keys without growing.
  template <class KeyOf>
  void reserve(std::size_t n, const KeyOf& key_of) {
    std::size_t capacity = slots_.empty() ? 16 : slots_.size();
    while (n * 2 > capacity) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity, key_of);
  }

  std::size_t size() const { return size_; }
  std::size_t capacity_bytes() const { return slots_.capacity() * sizeof(std::uint64_t); }

 private:
  static constexpr std::uint64_t kEmpty = UINT64_MAX;
  static std::uint64_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  // The slot's position comes from the low bits; the high half is the tag.
  static std::uint32_t tag(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }
  static std::uint64_t make_slot(std::uint64_t h, std::uint32_t id) { return (h & 0xFFFF'FFFF'0000'0000ull) | id; }
  static std::uint32_t tag_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> 32); }
  static std::uint32_t id_of(std::uint64_t slot) { return static_cast<std::uint32_t>(slot); }
  std::size_t mask() const { return slots_.size() - 1; }

  // Rehashes every key into a table of `capacity` slots (a power of two).
  template <class KeyOf>
  void grow(std::size_t capacity, const KeyOf& key_of) {
    std::vector<std::uint64_t> old(capacity, kEmpty);
    old.swap(slots_);
    for (std::uint64_t slot : old) {
      if (slot == kEmpty) continue;
      const std::uint64_t h = hash(key_of(id_of(slot)));
      std::size_t i = h & mask();
      while (slots_[i] != kEmpty) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

}  // namespace quorvane::hippocampus
