#include "core/session/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/util/text.h"

namespace quorvane::session {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return s;
}

TEST(TextTest, WordTestsLowerCaseTheWholeOfUnicode) {
  // The two characters beyond ASCII whose lower case holds ASCII letters.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ -> i + U+0307
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");      // KELVIN SIGN
  EXPECT_TRUE(lower_contains_any("TRACEBAC\xE2\x84\xAA", {"traceback"}));
  EXPECT_FALSE(lower_contains_any("FA\xC4\xB0LED", {"failed"}));
  EXPECT_TRUE(lower_contains_any("Command Not Found", {"denied", "command not found"}));
}

// The cheap fold stands in for full lower-casing when searching for ASCII
// words; that holds because only two characters beyond ASCII lower-case to
// something with ASCII in it. Check that claim against every code point.
TEST(TextTest, FoldAgreesWithFullLowerCasingOnAsciiContent) {
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string s = utf8(cp);
    const std::string lower = to_lower(s);
    bool has_ascii = false;
    for (unsigned char c : lower) has_ascii |= c < 0x80;
    if (cp == 0x130 || cp == 0x212A) {
      EXPECT_EQ(fold_for_ascii_search(s), lower) << std::hex << static_cast<unsigned>(cp);
    } else {
      ASSERT_FALSE(has_ascii) << std::hex << static_cast<unsigned>(cp);
      ASSERT_EQ(fold_for_ascii_search(s), s);
    }
  }
}

TEST(SessionTextTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"({"t":"cut \ud83d"})", R"({"t":"cut \ufffd"})"},          // high at the end of a string
      {R"({"t":"\uD83D\u0041"})", R"({"t":"\ufffd\u0041"})"},      // high before a non-surrogate
      {R"({"t":"\ude00 x"})", R"({"t":"\ufffd x"})"},              // low alone
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},  // then a whole pair
      {R"({"t":"\ud83d\ude00"})", std::nullopt},                   // a pair is left alone
      {R"({"t":"\\ud83d"})", std::nullopt},                        // an escaped backslash, then text
      {R"({"t":"\\\ud83d"})", R"({"t":"\\\ufffd"})"},
      {R"({"t":"\u00e9 \ud8"})", std::nullopt},                    // not four hex digits: not ours to mend
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    auto got = replace_lone_surrogate_escapes(in);
    EXPECT_EQ(got, out ? std::optional<std::string>(*out) : std::nullopt) << in;
  }
}

}  // namespace
}  // namespace quorvane::session
