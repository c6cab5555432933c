#include "core/util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane {
namespace {

// One table for every way a byte string can fail to be UTF-8, checked by the
// whole-text test and by the stream validator fed one byte at a time.
struct Utf8Case {
  std::string_view bytes;
  bool valid;
  std::uint64_t error_offset = 0;  // first byte of the offending sequence
};

constexpr Utf8Case kUtf8Cases[] = {
    {"", true},
    {"plain ascii", true},
    {"\xC2\x80", true},                  // smallest two-byte form
    {"\xE0\xA0\x80", true},              // smallest three-byte form
    {"\xED\x9F\xBF", true},              // last before the surrogates
    {"\xEE\x80\x80", true},              // first after them
    {"\xF0\x90\x80\x80", true},          // smallest four-byte form
    {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
    {"\xE8\xAA\x9E\xF0\x9F\x98\x80", true},
    {"ab\x80", false, 2},                // stray continuation byte
    {"\xC0\xAF", false, 0},              // overlong "/"
    {"\xC1\xBF", false, 0},
    {"\xE0\x80\xAF", false, 0},          // overlong three-byte form
    {"\xF0\x80\x80\xAF", false, 0},      // overlong four-byte form
    {"x\xED\xA0\x80", false, 1},         // UTF-16 surrogate
    {"\xF4\x90\x80\x80", false, 0},      // above U+10FFFF
    {"\xF5\x80\x80\x80", false, 0},
    {"\xFF", false, 0},
    {"ok\xE2\x82", false, 2},            // cut by the end of the text
    {"ok\xE2\x82x", false, 2},           // cut by an ASCII byte
    {"\xF0\x9F\x98", false, 0},
    {std::string_view("a\0b", 3), true},  // NUL is a character
};

TEST(Utf8, ValidityOfWholeTextsAndStreams) {
  for (const Utf8Case& c : kUtf8Cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    Utf8Validator v;
    bool ok = true;
    for (char b : c.bytes) {
      if (!(ok = v.feed(&b, 1))) break;
    }
    ok = ok && v.finish();
    EXPECT_EQ(ok, c.valid) << testing::PrintToString(std::string(c.bytes));
    if (!c.valid) {
      EXPECT_EQ(v.error_offset(), c.error_offset) << testing::PrintToString(std::string(c.bytes));
    }
  }
  Utf8Validator empty;
  EXPECT_TRUE(empty.feed(nullptr, 0));  // a zero-length chunk is fine
  EXPECT_TRUE(empty.finish());
}

TEST(Utf8, LossyUtf8ReplacesEachMaximalBadSubpart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},          // one replacement for a cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // overlong: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xE8\xAA\x9E", "\xE8\xAA\x9E"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

}  // namespace
}  // namespace quorvane
