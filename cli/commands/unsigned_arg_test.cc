#include "cli/commands/unsigned_arg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

TEST(UnsignedArgTest, ValuesAndRefusals) {
  struct Case {
    std::string text;
    std::uint64_t max;
    std::uint64_t value;
    std::string error;
  };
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

}  // namespace
}  // namespace quorvane::cli
