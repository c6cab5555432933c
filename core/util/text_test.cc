#include "core/util/text.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(Text, LowerTrimCountAndTruncate) {
  EXPECT_EQ(to_lower("Hello WORLD"), "hello world");
  EXPECT_EQ(to_lower("ÜBER İstanbul ΣΟΦΟΣ"), "über i̇stanbul σοφος");  // final sigma, dotted I
  EXPECT_EQ(trim("\u3000 \t text \u00a0\n"), "text");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(char_count("語a\xff"), 3u);  // an invalid byte counts as one character
  EXPECT_EQ(truncate_chars("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_chars("abcdefg", 6), "abcde…");
  EXPECT_EQ(truncate_chars("語語語", 2), "語…");
  EXPECT_EQ(first_chars("語語語", 2), "語語");
  EXPECT_EQ(truncate_chars("abc", 3, "..."), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3, "..."), "abc...");
}

}  // namespace
}  // namespace quorvane
