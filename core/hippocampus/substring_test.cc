/*
 * Checks find_bytes against std::string_view::find. Random haystacks are made from a small
 * alphabet that includes a two-byte letter, and every SearchKernel is tried. A fixed case covers a
 * match that ends on the last byte of the buffer.
 */
#include "core/hippocampus/substring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quorvane::hippocampus {
namespace {

TEST(FindBytesTest, MatchesStdFindForEveryKernel) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcab\xc3\xa4 ";
  for (int round = 0; round < 3000; ++round) {
    std::string hay(rng() % 200, ' ');
    for (auto& c : hay) c = alphabet[rng() % alphabet.size()];
    std::string needle;
    if (!hay.empty() && rng() % 2 == 0) {
      const std::size_t at = rng() % hay.size();
      // A needle cut from the haystack may run past its end, which makes it shorter than the 1 +
      // rng() % 40 asked for.
      needle = hay.substr(at, 1 + rng() % 40);
    } else {
      needle.resize(1 + rng() % 6);
      for (auto& c : needle) c = alphabet[rng() % alphabet.size()];
    }
    // from may reach hay.size() + 1, past the end, where find returns npos.
    const std::size_t from = hay.empty() ? 0 : rng() % (hay.size() + 2);
    const std::size_t expected = std::string_view(hay).find(needle, from);
    // kAvx2 is tested even where the CPU lacks it, since it must then give the same result through
    // another kernel.
    for (auto kernel : {SearchKernel::kBest, SearchKernel::kPortable, SearchKernel::kSse2, SearchKernel::kAvx2}) {
      ASSERT_EQ(find_bytes(hay, needle, from, kernel), expected)
          << "hay='" << hay << "' needle='" << needle << "' from=" << from << " kernel=" << static_cast<int>(kernel);
    }
  }
}

TEST(FindBytesTest, EdgesOfTheBuffer) {
  const std::string hay = std::string(100, 'a') + "xyz";
  // The match fills the last three bytes, so the search has to test the final position.
  EXPECT_EQ(find_bytes(hay, "xyz", 0), 100u);
  EXPECT_EQ(find_bytes(hay, "xyz", 100), 100u);
  EXPECT_EQ(find_bytes(hay, "xyz", 101), std::string_view::npos);
  EXPECT_EQ(find_bytes(hay, "", 5), 5u);
  EXPECT_EQ(find_bytes(hay, "a", 99), 99u);
  EXPECT_EQ(find_bytes(hay, "zz", 0), std::string_view::npos);
  EXPECT_EQ(find_bytes("", "a", 0), std::string_view::npos);
}

}  // namespace
}  // namespace quorvane::hippocampus
