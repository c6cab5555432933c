/*
 * Builds a 128-bit SimHash of a text by letting each token vote on every bit through two FNV-1a 64
 * hashes, and converts codes to and from 32-digit hexadecimal text. simhash128 runs tokenize's
 * output through fnv1a64 and vote into 128 counters, then keeps the bits whose total is positive.
 * sparse_code and parse_sparse_code are the text form, and hamming_distance compares two codes. No
 * state is shared between calls.
 */
#include "core/store/index/simhash.h"

#include <array>
#include <vector>

#include "core/text/tokenizer.h"
#include "core/util/text.h"

namespace quorvane::store {

std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t state) {
  for (unsigned char b : bytes) {
    state ^= b;
    state *= 0x100000001b3ULL;
  }
  return state;
}

namespace {

// Adds +1 for each set bit of h and -1 for each clear one into counters[base] to counters[base +
// 63].
void vote(std::array<int, 128>& counters, int base, std::uint64_t h) {
  for (int b = 0; b < 64; ++b) counters[static_cast<std::size_t>(base + b)] += ((h >> b) & 1) ? 1 : -1;
}

}  // namespace

SimHash simhash128(std::string_view text) {
  std::vector<std::string> features = tokenize(text, /*split_camel_case=*/false);
  // tokenize runs without camel-case splitting; a text with no tokens, even the empty one, votes
  // with its whole lower-cased self.
  if (features.empty()) features.push_back(to_lower(text));
  std::array<int, 128> counters{};
  for (const std::string& f : features) {
    const std::uint64_t low = fnv1a64(f);
    vote(counters, 0, low);
    vote(counters, 64, fnv1a64("#2", low));  // the hash of f + "#2"
  }
  SimHash code = 0;
  // A tie counts as 0, so when two features disagree on a bit, that bit stays clear.
  for (int i = 0; i < 128; ++i) {
    if (counters[static_cast<std::size_t>(i)] > 0) code |= SimHash{1} << i;
  }
  return code;
}

std::string sparse_code(SimHash code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  // Fills from the least significant nibble at index 31 backwards, so the result is always 32
  // digits: code 1 gives 31 zeros and then '1'.
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[static_cast<unsigned>(code & 0xF)];
    code >>= 4;
  }
  return out;
}

std::optional<SimHash> parse_sparse_code(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  SimHash value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Checked before each shift: if any of the top four bits is set, the next digit would push a
    // bit past 128. Leading zeros never trip this, because value stays 0.
    if (value >> 124) return std::nullopt;  // one more digit would pass 128 bits
    value = (value << 4) | digit;
  }
  return value;
}

int hamming_distance(SimHash a, SimHash b) {
  const SimHash x = a ^ b;
  // Counts the low and high 64 bits separately with the 64-bit builtin.
  return __builtin_popcountll(static_cast<std::uint64_t>(x)) + __builtin_popcountll(static_cast<std::uint64_t>(x >> 64));
}

}  // namespace quorvane::store
