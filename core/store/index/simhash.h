// 128-bit SimHash of a text, the sparse code each chunk carries for
// near-duplicate detection. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::store {

// GCC's 128-bit integer; __extension__ keeps -Wpedantic quiet about it.
__extension__ typedef unsigned __int128 SimHash;

// FNV-1a 64 over the bytes of `bytes`, continuing from `state`.
constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state = kFnvOffsetBasis);

// The SimHash of `text`: its tokens (camelCase split off, repeats kept) vote
// on the bits, the low half with FNV-1a 64 of each token, the high half with
// FNV-1a 64 of the token followed by "#2". A text without tokens votes with
// its whole lower-cased self.
SimHash simhash128(std::string_view text);

// Exactly 32 lower-case hexadecimal digits, most significant first.
std::string sparse_code(SimHash code);

// Reads a stored sparse code: an optional "+", then hexadecimal digits of
// either case whose value fits in 128 bits. Anything else gives nullopt.
std::optional<SimHash> parse_sparse_code(std::string_view text);

// Number of differing bits.
int hamming_distance(SimHash a, SimHash b);

// True when `a` and `b` differ in at most two bits (faster than counting).
inline bool within_two_bits(SimHash a, SimHash b) {
  SimHash x = a ^ b;
  x &= x - 1;
  x &= x - 1;
  return x == 0;
}

}  // namespace quorvane::store
