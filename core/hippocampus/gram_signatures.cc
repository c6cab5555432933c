#include "core/hippocampus/gram_signatures.h"

namespace quorvane::hippocampus {

namespace {

// Sets the bit of the gram starting at p (kGram bytes) in `sig`.
inline void set_gram(GramSignature& sig, const char* p) {
  const std::uint32_t g = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(p[2])) << 16;
  // Multiplicative hashing; the top 7 bits pick one of 128.
  const std::uint32_t bit = (g * 0x9E3779B1u) >> 25;
  if (bit < 64) {
    sig.lo |= std::uint64_t{1} << bit;
  } else {
    sig.hi |= std::uint64_t{1} << (bit - 64);
  }
}

}  // namespace

GramSignature GramSignatures::of(std::string_view text) {
  GramSignature sig;
  if (text.size() < kGram) return sig;
  for (std::size_t i = 0; i + kGram <= text.size(); ++i) set_gram(sig, text.data() + i);
  return sig;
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
