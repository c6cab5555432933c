#include "core/util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

std::string shown(std::string_view s) { return testing::PrintToString(std::string(s)); }

TEST(Text, LowerAndTrim) {
  const std::pair<std::string_view, std::string_view> lower[] = {
      {"", ""},
      {"Hello WORLD", "hello world"},
      {"ÜBER İstanbul ΣΟΦΟΣ", "über i̇stanbul σοφος"},  // final sigma, dotted I
      {"\xE2\x84\xAA", "k"},                                   // KELVIN SIGN
      {"A\x01Z", "a\x01z"},
      {"A\xFF", "a\xEF\xBF\xBD"},                                  // invalid bytes become U+FFFD
      {"\xC3\x84\xFF", "\xC3\xA4\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : lower) EXPECT_EQ(to_lower(in), out) << shown(in);

  const std::pair<std::string_view, std::string_view> trimmed[] = {
      {"", ""},
      {"   ", ""},
      {"\u3000 \t text \u00a0\n", "text"},
      {"\u00a0x\u3000", "x"},
      {" \xFF ", "\xFF"},        // an invalid byte is not white space
      {"\xE2\x82 ", "\xE2\x82"},  // nor is a cut sequence
      {"a b", "a b"},
  };
  for (const auto& [in, out] : trimmed) EXPECT_EQ(trim(in), out) << shown(in);
}

// Counting and cutting by characters. Every maximal ill-formed subpart of
// the UTF-8 counts as one character (as lossy_utf8 would replace it by one
// U+FFFD); no cut splits a character or an ill-formed subpart.
TEST(Text, CountAndCutByCharacters) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view first1, first2;
  };
  const Case cases[] = {
      {"", 0, "", ""},
      {"a", 1, "a", "a"},
      {"語a", 2, "語", "語a"},
      {"語a\xFF", 3, "語", "語a"},
      {"語語語", 3, "語", "語語"},
      {"\xFF", 1, "\xFF", "\xFF"},
      {"a\xFF" "b", 3, "a", "a\xFF"},
      {"\xE2\x82", 1, "\xE2\x82", "\xE2\x82"},            // cut by the end of the text
      {"\xE2\x82x", 2, "\xE2\x82", "\xE2\x82x"},
      {"\xC0\xAF", 2, "\xC0", "\xC0\xAF"},                // overlong: two bad bytes
      {"\xED\xA0\x80", 3, "\xED", "\xED\xA0"},            // surrogate: three
      {"\xF0\x9F\x98", 1, "\xF0\x9F\x98", "\xF0\x9F\x98"},
      {"語\xE8\xAA", 2, "語", "語\xE8\xAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_count(c.text), c.count) << shown(c.text);
    EXPECT_EQ(first_chars(c.text, 0), "") << shown(c.text);
    EXPECT_EQ(first_chars(c.text, 1), c.first1) << shown(c.text);
    EXPECT_EQ(first_chars(c.text, 2), c.first2) << shown(c.text);
    EXPECT_EQ(first_chars(c.text, c.count), c.text) << shown(c.text);
    EXPECT_EQ(first_chars(c.text, c.count + 5), c.text) << shown(c.text);  // past the end: the whole text
  }
}

TEST(Text, TruncateWithinNCharacters) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view out;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde…"},
      {"語語語", 2, "語…"},
      {"語語語", 3, "語語語"},
      {"語語語", 99, "語語語"},
      {"", 0, ""},
      {"a", 0, "…"},  // the mark alone
      {"ab", 1, "…"},
      {"a\xFF" "b", 2, "a…"},
      {"\xED\xA0\x80", 2, "\xED…"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.out) << shown(c.text) << " " << c.n;
}

TEST(Text, TruncateKeepingNCharactersAndASuffix) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view out;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      {"語語語語", 2, "語語..."},
      {"", 0, ""},
      {"a", 0, "..."},
      {"abc", 99, "abc"},
      {"a\xFF" "b", 1, "a..."},
      {"\xC0\xAF", 1, "\xC0..."},
      {"\xE2\x82x", 1, "\xE2\x82..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_chars(c.text, c.n, "..."), c.out) << shown(c.text) << " " << c.n;
  }
  EXPECT_EQ(truncate_chars("abcd", 2, ""), "ab");
}

}  // namespace
}  // namespace quorvane
