/*
 * Pins down simhash128, the sparse-code text form and the bit-distance helpers. A lone token must
 * yield exactly its two FNV-1a halves, and texts with equal token lists must hash alike. Codes
 * must round-trip and parse leniently, and within_two_bits must agree with counting.
 */
#include "core/store/index/simhash.h"

#include <gtest/gtest.h>

namespace quorvane::store {
namespace {

// Puts high in the upper 64 bits and low in the lower, the layout simhash128 uses for its two
// hashes.
SimHash from_halves(std::uint64_t high, std::uint64_t low) { return (SimHash{high} << 64) | low; }

TEST(SimHash, SingleTokenSetsExactlyItsTwoHashes) {
  EXPECT_EQ(sparse_code(simhash128("abc")), "640a722d76c7e97ee71fa2190541574b");
  // With one feature each counter is +1 or -1, so every bit simply copies the matching bit of its
  // hash.
  for (std::string token : {"abc", "redis", "k8s", "日本"}) {
    EXPECT_EQ(simhash128(token), from_halves(fnv1a64(token + "#2"), fnv1a64(token))) << token;
  }
}

TEST(SimHash, TextsWithEqualTokenListsHashAlike) {
  // The test expects tokenize to lower-case the text and drop punctuation and 'the', so both token
  // lists match.
  EXPECT_EQ(simhash128("Restart the payment service"), simhash128("restart   payment, SERVICE!"));
  EXPECT_NE(simhash128("restart payment service"), simhash128("service payment"));
  // No tokens at all: the lower-cased whole text is the one feature.
  const std::string lowered = "the ?!";
  EXPECT_EQ(simhash128("The ?!"), from_halves(fnv1a64(lowered + "#2"), fnv1a64(lowered)));
  EXPECT_EQ(simhash128(""), from_halves(fnv1a64("#2"), fnv1a64("")));
}

TEST(SimHash, SparseCodesRoundTripAndParseLeniently) {
  EXPECT_EQ(sparse_code(1), std::string(31, '0') + "1");
  const SimHash all = ~SimHash{0};
  EXPECT_EQ(sparse_code(all), std::string(32, 'f'));
  EXPECT_EQ(parse_sparse_code(sparse_code(simhash128("abc"))), simhash128("abc"));

  // Each text is paired with its expected parse; nullopt marks a text that must be refused.
  const std::pair<std::string, std::optional<SimHash>> cases[] = {
      {"+ff", SimHash{255}},
      {"FF", SimHash{255}},
      {std::string(40, '0') + "1", SimHash{1}},  // leading zeros are fine
      {std::string(32, 'F'), all},
      {"1" + std::string(32, '0'), std::nullopt},  // 129 bits
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"0x1f", std::nullopt},
      {"12 ", std::nullopt},
      {"g", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_sparse_code(text), want) << text;
}

TEST(SimHash, HammingDistance) {
  const SimHash a = simhash128("abc");
  EXPECT_EQ(hamming_distance(a, a), 0);
  EXPECT_EQ(hamming_distance(a, a ^ (SimHash{1} << 100)), 1);
  EXPECT_EQ(hamming_distance(0, ~SimHash{0}), 128);
  for (int bits : {0, 1, 2, 3, 64}) {
    SimHash b = a;
    // 41 and 128 share no factor, so for i below 128 the positions i * 41 % 128 are all distinct.
    // The first three are 0, 41 and 82, and 64 flips change 64 different bits.
    for (int i = 0; i < bits; ++i) b ^= SimHash{1} << (i * 41 % 128);
    EXPECT_EQ(within_two_bits(a, b), bits <= 2) << bits;
  }
}

}  // namespace
}  // namespace quorvane::store
