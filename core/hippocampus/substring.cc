#include "core/hippocampus/substring.h"

#include <string.h>  // memmem

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvane::hippocampus {

namespace {

std::size_t find_scalar(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

#if defined(__x86_64__)
// Candidate positions are those where both the needle's first and last byte
// line up; a block of positions is tested at once and only candidates are
// compared in full (first/last-byte filtering). Positions are tried in
// ascending order, so the first match found is the first match. The two
// versions differ only in the block width.

// Checks the candidates of one block at position i; returns the match or npos.
inline std::size_t check_candidates(const char* h, std::size_t i, std::uint32_t mask, std::string_view needle) {
  while (mask != 0) {
    const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
    if (std::memcmp(h + at + 1, needle.data() + 1, needle.size() - 2) == 0) return at;
    mask &= mask - 1;
  }
  return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t find_avx2(std::string_view hay, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
  const char* h = hay.data();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  std::size_t i = from;
  for (; i + n - 1 + 32 <= hay.size(); i += 32) {
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)), first);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + n - 1)), last);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
    if (mask != 0) {
      if (const std::size_t at = check_candidates(h, i, mask, needle); at != std::string_view::npos) return at;
    }
  }
  // The positions left, when a whole block still fits: one last block ending
  // at the end, its positions before i (already tried) masked off.
  if (i + n - 1 < hay.size() && hay.size() >= n - 1 + 32) {
    const std::size_t j = hay.size() - (n - 1) - 32;
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j)), first);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j + n - 1)), last);
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b))) & (~0u << (i - j));
    return check_candidates(h, j, mask, needle);
  }
  return find_scalar(hay, needle, i);
}

std::size_t find_sse2(std::string_view hay, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
  const char* h = hay.data();
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  std::size_t i = from;
  for (; i + n - 1 + 16 <= hay.size(); i += 16) {
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), first);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1)), last);
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(a, b)));
    if (mask != 0) {
      if (const std::size_t at = check_candidates(h, i, mask, needle); at != std::string_view::npos) return at;
    }
  }
  // As in find_avx2: one last block ending at the end.
  if (i + n - 1 < hay.size() && hay.size() >= n - 1 + 16) {
    const std::size_t j = hay.size() - (n - 1) - 16;
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)), first);
    const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + n - 1)), last);
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(a, b))) & (~0u << (i - j));
    return check_candidates(h, j, mask, needle);
  }
  return find_scalar(hay, needle, i);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  return find_bytes(haystack, needle, from, SearchKernel::kBest);
}

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from, SearchKernel kernel) {
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (from >= haystack.size()) return std::string_view::npos;
  if (needle.size() == 1) {
    const void* hit = std::memchr(haystack.data() + from, needle.front(), haystack.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
  }
#if defined(__x86_64__)
  switch (kernel) {
    case SearchKernel::kBest:
      return kHasAvx2 ? find_avx2(haystack, needle, from) : find_sse2(haystack, needle, from);
    case SearchKernel::kAvx2:
      if (kHasAvx2) return find_avx2(haystack, needle, from);
      break;
    case SearchKernel::kSse2:
      return find_sse2(haystack, needle, from);
    case SearchKernel::kPortable:
      break;
  }
#else
  (void)kernel;
#endif
  return find_scalar(haystack, needle, from);
}

}  // namespace quorvane::hippocampus
