// GramSignatures: one 128-bit signature per node of the graph, the set of
// hashed 3-byte grams of the node's lower-cased text (one bit per gram).
//
// A text that contains a needle contains every gram of it, so its signature
// holds every bit of the needle's: the nodes whose signature lacks one of
// the needle's bits cannot contain it. Seeding scans these 16 bytes per node
// instead of every text byte and compares only the remaining candidates in
// full. The filter never drops a node that contains the needle; it only
// lets through some that do not (a saturated signature of a long text lets
// everything through), which the full compare then rejects.
//
// Not thread-safe: like the graph, concurrent const calls are fine, `add`
// needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/buffer_room.h"

namespace quorvane::hippocampus {

struct GramSignature {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
};

class GramSignatures {
 public:
  // Grams are this many bytes; shorter needles have no signature.
  static constexpr std::size_t kGram = 3;

  // The signature of `text` (bytes, compared as they are).
  static GramSignature of(std::string_view text);
  // The signature of a needle: that of its grams; nullopt when it is shorter
  // than one gram (every text would pass).
  static std::optional<GramSignature> of_needle(std::string_view needle);

  // Appends the signature of the next node's lower-cased text.
  void add(std::string_view lower_text) { sigs_.push_back(of(lower_text)); }
  void reserve(std::size_t nodes) { sigs_.reserve(nodes); }
  // Room for `nodes` more signatures, and not much more than that (growth
  // by doubling can leave the buffer up to half empty).
  void fit(std::size_t nodes) { keep_room(sigs_, nodes); }
  std::size_t size() const { return sigs_.size(); }

  // Appends to `out`, ascending, every node below size() whose signature
  // holds all bits of `needle`.
  void candidates(const GramSignature& needle, std::vector<std::uint32_t>& out) const;

  // Heap bytes of the signatures.
  std::size_t capacity_bytes() const { return sigs_.capacity() * sizeof(GramSignature); }

 private:
  std::vector<GramSignature> sigs_;
};

}  // namespace quorvane::hippocampus
