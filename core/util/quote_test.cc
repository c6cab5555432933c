// The quoted literals: JSON strings (plain and script-safe) and the debug
// literal of messages.
#include "core/util/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/json_parse.h"

namespace quorvane {
namespace {

TEST(QuoteTest, JsonStrings) {
  struct Case {
    std::string_view text;
    std::string_view plain;
    std::string_view script_safe;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"q\"b\\n\nt\tc\x01 é", R"("q\"b\\n\nt\tc\u0001 é")", R"("q\"b\\n\nt\tc\u0001 é")"},
      {"a </script> b", R"("a </script> b")", R"("a \u003c/script> b")"},
      {"<!-- x", R"("<!-- x")", R"("\u003c!-- x")"},
      {"\b\f\r\x1f\x7f/", R"("\b\f\r\u001f)" "\x7f" R"(/")", R"("\b\f\r\u001f)" "\x7f" R"(/")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")", R"("a\u0000b")"},
      {"\xff\xc3", "\"\xff\xc3\"", "\"\xff\xc3\""},  // bytes that are not UTF-8 are kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_quoted(c.text), c.plain) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(json_quoted(c.text, JsonQuote::kScriptSafe), c.script_safe)
        << testing::PrintToString(std::string(c.text));
  }
  std::string out = "[";
  append_json_quoted(out, "x");
  EXPECT_EQ(out, R"([")" "x\"");
}

// Every ASCII character is written as the JSON library writes it, and every
// text reads back as itself, "<" escaped or not.
TEST(QuoteTest, JsonStringsAgreeWithTheJsonLibrary) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(json_quoted(one), nlohmann::json(one).dump()) << c;
    all += one;
  }
  all += "é😀";
  for (JsonQuote style : {JsonQuote::kPlain, JsonQuote::kScriptSafe}) {
    auto back = parse_json_exact(json_quoted(all, style));
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(back->get<std::string>(), all);
  }
}

// Invalid UTF-8 is replaced as the JSON library replaces it in its
// replacing mode: one U+FFFD per maximal ill-formed subpart.
TEST(QuoteTest, LossyJsonStringsAgreeWithTheJsonLibrary) {
  const std::string_view texts[] = {
      "plain é😀 \"q\"",
      "a\x01\xff",
      "\xc0\xaf",                 // an overlong form
      "\xed\xa0\x80",             // a surrogate
      "\xf4\x90\x80\x80",         // above U+10FFFF
      "\xe2\x82",                 // a cut sequence at the end
      "\xe2\x82x\xf0\x9f\x98",    // cut sequences before other text
      "\x80\xbf\xfe\xc2",
  };
  EXPECT_EQ(json_quoted_lossy("a\x01\xff"), "\"a\\u0001\xEF\xBF\xBD\"");
  for (std::string_view text : texts) {
    const std::string library =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(json_quoted_lossy(text), library) << testing::PrintToString(std::string(text));
  }
}

TEST(QuoteTest, DebugLiterals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"notes", R"("notes")"},
      {"gpt", R"("gpt")"},
      {"a \"b\" \\ c", R"("a \"b\" \\ c")"},
      {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
      {"a\"b\\c\nd\x1b", R"("a\"b\\c\nd\u{1b}")"},
      {std::string_view("\x01\x7f", 2), R"("\u{1}\u{7f}")"},
      {std::string_view("n\0", 2), R"("n\0")"},
      {"c1 \xc2\x85 \xc2\x9f nbsp \xc2\xa0", "\"c1 \\u{85} \\u{9f} nbsp \xc2\xa0\""},
      {"é'x", R"("é'x")"},
      {"héllo", R"("héllo")"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quoted_literal(text), quoted);
}

}  // namespace
}  // namespace quorvane
