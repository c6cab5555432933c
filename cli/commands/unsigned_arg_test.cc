/*
 * Checks parse_unsigned_arg on fixed inputs: accepted values under the default or a smaller limit,
 * and the exact message of each refusal. Every table runs in a loop, and each assertion carries
 * the input text so a failure names its case.
 */
#include "cli/commands/unsigned_arg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

TEST(UnsignedArgTest, ValuesAndRefusals) {
  // value is compared only when error is empty. max is the limit passed, so with UINT32_MAX
  // "4294967295" is the largest accepted value and "4294967296" is refused.
  struct Case {
    std::string text;
    std::uint64_t max;
    std::uint64_t value;
    std::string error;
  };
  // In "42949672960x" with UINT32_MAX the limit is passed at the tenth digit: value 429496729
  // exceeds (4294967295 - 6) / 10 = 429496728. That error is reported before the later "0" and "x"
  // are reached.
  const std::vector<Case> cases = {
      {"0", UINT64_MAX, 0, ""},
      {"+3", UINT64_MAX, 3, ""},
      {"007", UINT64_MAX, 7, ""},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX, ""},
      {"4294967295", UINT32_MAX, UINT32_MAX, ""},
      {"", UINT64_MAX, 0, "cannot parse integer from empty string"},
      {"+", UINT64_MAX, 0, "invalid digit found in string"},
      {"++1", UINT64_MAX, 0, "invalid digit found in string"},
      {"-1", UINT64_MAX, 0, "invalid digit found in string"},
      {"x", UINT64_MAX, 0, "invalid digit found in string"},
      {" 1", UINT64_MAX, 0, "invalid digit found in string"},
      {"18446744073709551616", UINT64_MAX, 0, "number too large to fit in target type"},
      {"4294967296", UINT32_MAX, 0, "number too large to fit in target type"},
      {"42949672960x", UINT32_MAX, 0, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    auto r = parse_unsigned_arg(c.text, c.max);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().what(), c.error) << c.text;
    }
  }
}

// Without a max argument the limit is UINT64_MAX. Leading zeros and a single leading "+" are
// accepted and add nothing to the value.
TEST(UnsignedArgTest, ParsesDecimalWithOptionalPlus) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  for (const Case& c : {Case{"0", 0}, Case{"5", 5}, Case{"+7", 7}, Case{"007", 7},
                        Case{"18446744073709551615", 18446744073709551615ULL}}) {
    auto r = parse_unsigned_arg(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.value) << c.text;
  }
}

TEST(UnsignedArgTest, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {
           // A lone "+" is refused as an invalid digit, not as empty, because only text of length
           // zero gives the empty message.
           Case{"", "cannot parse integer from empty string"},
           Case{"+", "invalid digit found in string"},
           Case{"-1", "invalid digit found in string"},
           Case{"5x", "invalid digit found in string"},
           Case{"++5", "invalid digit found in string"},
           Case{" 5", "invalid digit found in string"},
           Case{"18446744073709551616", "number too large to fit in target type"},
           // The first fault from the left is the one reported.
           Case{"99999999999999999999x", "number too large to fit in target type"},
           Case{"9x9999999999999999999", "invalid digit found in string"},
       }) {
    auto r = parse_unsigned_arg(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().what(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvane::cli
