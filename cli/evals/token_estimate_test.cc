#include "cli/evals/token_estimate.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::cli::evals {
namespace {

TEST(TokenEstimateTest, CountsCjkOneEachAndOtherCharactersByFour) {
  struct Case {
    std::string text;
    std::uint64_t tokens;
  };
  for (const Case& c : {
           Case{"", 0},
           Case{"abcd", 1},
           Case{"abcde", 2},
           Case{"中文", 2},
           Case{"中文abc", 3},
           Case{"é", 1},
           Case{"。", 1},       // U+3002, CJK punctuation
           Case{"\n\n\n\n", 1},
           Case{"〿", 1},       // U+303F, the last CJK symbol
           Case{"鿿一", 2},      // U+9FFF and U+4E00, the ends of the ideograph range
           Case{"ぁぁぁぁぁ", 2},  // U+3041, just past the symbols: counted by four
           Case{"😀😀😀😀", 1},   // four-byte characters count once each
           Case{"a\xff" "b", 1},  // an invalid byte counts as one character
       }) {
    EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
  }
}

}  // namespace
}  // namespace quorvane::cli::evals
