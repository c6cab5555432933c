#include "core/hippocampus/gram_signatures.h"

namespace quorvane::hippocampus {

namespace {

// The bit (0..127) of the gram whose bytes are the low 24 bits of `g`:
// multiplicative hashing, the top 7 bits.
inline std::uint32_t gram_bit(std::uint32_t g) { return (g * 0x9E3779B1u) >> 25; }

}  // namespace

GramSignature GramSignatures::of(std::string_view text) {
  // Two words indexed by the bit's top bit: no branch per gram.
  std::uint64_t words[2] = {0, 0};
  if (text.size() >= kGram) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t g = static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16;
    for (std::size_t i = kGram - 1; i < text.size(); ++i) {
      // The gram ending at i: bytes i-2, i-1, i from the low byte up.
      g = (g >> 8) | static_cast<std::uint32_t>(p[i]) << 16;
      const std::uint32_t bit = gram_bit(g);
      words[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    }
  }
  return GramSignature{words[0], words[1]};
}

std::optional<GramSignature> GramSignatures::of_needle(std::string_view needle) {
  if (needle.size() < kGram) return std::nullopt;
  return of(needle);
}

void GramSignatures::candidates(const GramSignature& needle, std::vector<std::uint32_t>& out) const {
  const GramSignature* s = sigs_.data();
  const auto n = static_cast<std::uint32_t>(sigs_.size());
  for (std::uint32_t v = 0; v < n; ++v) {
    const std::uint64_t missing = ((s[v].lo & needle.lo) ^ needle.lo) | ((s[v].hi & needle.hi) ^ needle.hi);
    if (missing == 0) out.push_back(v);
  }
}

}  // namespace quorvane::hippocampus
