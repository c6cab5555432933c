/*
 * Tests the parser only through its public functions: texts that are not exactly one value and
 * texts that are, each under all three presets; how each preset treats a member named twice; a
 * refuse_repeat hook under kKeepLast; the depth bound at and just past each preset's limit; the
 * exact error texts; and the kind names. Looping over the presets checks once for each kind of
 * input whatever is meant to hold for all of them.
 */
#include "core/util/json_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// `depth` levels of arrays, or of objects each holding the next under "a".
std::string nested(std::size_t depth, bool objects = false) {
  // Gives depth minus one opening pieces, one empty innermost container, then the closers: depth 3
  // yields "[[[]]]", or {"a":{"a":{}}} with objects, and depth 0 yields the empty text.
  std::string s;
  for (std::size_t i = 0; i + 1 < depth; ++i) s += objects ? R"({"a":)" : "[";
  if (depth > 0) s += objects ? "{}" : "[]";
  for (std::size_t i = 0; i + 1 < depth; ++i) s += objects ? "}" : "]";
  return s;
}

// Texts that are not exactly one JSON value, refused under every preset.
TEST(JsonParse, RefusesWhatIsNotExactlyOneValue) {
  // The last entry takes an explicit length so the NUL byte and the text after it stay in the
  // view; built from the literal alone, the view would stop at the NUL and test only "[1,".
  const std::string_view bad[] = {
      "",                        // zero length
      "   ",
      "{} {}",
      "{} x",
      "[1,",                     // input ends inside a value
      R"({"a":)",
      R"("open)",
      "\xEF\xBB\xBF{}",          // byte-order mark
      "[NaN]",
      "[1e400]",                 // number beyond double
      R"(["\ud800"])",           // lone surrogate escape
      "\"\xFF\"",                // invalid UTF-8 in a string
      "\"\xC0\xAF\"",            // overlong form
      "{'a':1}",
      "[1,]",
      "\"raw\ttab\"",
      "{}\xC2\xA0",              // no-break space is not JSON white space
      std::string_view("[1,\0 2]", 7),
  };
  for (const JsonLimits& limits : {kStrictJson, kLenientJson, kSessionLineJson}) {
    for (std::string_view text : bad) {
      EXPECT_FALSE(parse_json_exact(text, limits).ok()) << testing::PrintToString(std::string(text));
      EXPECT_FALSE(parse_json_value(text, limits).has_value()) << testing::PrintToString(std::string(text));
    }
  }
}

TEST(JsonParse, AcceptsOneValueWithJsonWhiteSpaceAround) {
  // The expected dumps are compact, so they show that white space around and inside the value is
  // dropped and that escapes, a surrogate pair among them, decode to UTF-8.
  const std::pair<std::string_view, std::string_view> good[] = {
      {"{}", "{}"},
      {" \t{}\r\n", "{}"},
      {"0", "0"},
      {"\"\"", "\"\""},
      {R"({"a":{"b":1},"b":{"b":2}})", R"({"a":{"b":1},"b":{"b":2}})"},  // one name in two objects
      {R"(" \u00e9\ud83d\ude00")", "\" é😀\""},
      {" {\"a\": [1, 2.5, \"x\"]}\n", R"({"a":[1,2.5,"x"]})"},
  };
  for (const JsonLimits& limits : {kStrictJson, kLenientJson, kSessionLineJson}) {
    for (const auto& [text, dump] : good) {
      auto parsed = parse_json_exact(text, limits);
      ASSERT_TRUE(parsed.ok()) << text;
      EXPECT_EQ(parsed->dump(), dump);
    }
  }
}

// Which presets refuse a member named twice, at any depth, and what the
// lenient one keeps.
TEST(JsonParse, DuplicateMembersFollowThePreset) {
  // The third case repeats a member with an equal value; key() refuses on the name alone, so the
  // strict and session-line presets still refuse it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":{"b":1,"b":2}})", R"({"a":{"b":2}})"},
      {R"([{"k":1,"k":1}])", R"([{"k":1}])"},
  };
  for (const auto& [text, kept] : cases) {
    EXPECT_FALSE(parse_json_value(text, kStrictJson).has_value()) << text;
    EXPECT_FALSE(parse_json_value(text, kSessionLineJson).has_value()) << text;
    auto lenient = parse_json_value(text, kLenientJson);
    ASSERT_TRUE(lenient.has_value()) << text;
    EXPECT_EQ(lenient->dump(), kept);
  }
}

// A lenient reader may still refuse repeats of chosen names at chosen depths.
TEST(JsonParse, RefusedRepeatsUnderKeepLast) {
  // The lambda captures nothing, so it converts to the plain function pointer that refuse_repeat
  // holds and fits in a constexpr JsonLimits.
  constexpr JsonLimits limits{.duplicates = JsonDuplicates::kKeepLast,
                              .refuse_repeat = [](std::size_t depth, std::string_view name) {
                                return depth == 1 && name == "text";
                              }};
  EXPECT_EQ(parse_json_exact(R"({"text":1,"text":2})", limits).error().what(), "duplicate field `text`");
  // Repeats of other names keep their last value; the dump lists members sorted by name, hence
  // text before x.
  EXPECT_EQ(parse_json_exact(R"({"x":1,"x":2,"text":3})", limits)->dump(), R"({"text":3,"x":2})");
  EXPECT_EQ(parse_json_exact(R"({"a":{"text":1,"text":2}})", limits)->dump(), R"({"a":{"text":2}})");
  // Depth counts open containers, so this object sits at depth 2 and its repeated text is kept.
  EXPECT_EQ(parse_json_exact(R"([{"text":1,"text":2}])", limits)->dump(), R"([{"text":2}])");
}

TEST(JsonParse, DepthIsBoundedPerPresetWithoutRecursion) {
  EXPECT_EQ(kStrictJson.max_depth, kJsonMaxDepth);
  EXPECT_EQ(kLenientJson.max_depth, kJsonMaxDepth);
  for (const JsonLimits& limits : {kStrictJson, kLenientJson, kSessionLineJson}) {
    const std::size_t depth = limits.max_depth;
    // nested(max_depth) opens exactly max_depth containers and passes; one more finds the stack
    // full in open(), so for kStrictJson 128 levels pass and 129 fail.
    EXPECT_TRUE(parse_json_value(nested(depth), limits).has_value()) << depth;
    EXPECT_FALSE(parse_json_value(nested(depth + 1), limits).has_value()) << depth;
    EXPECT_TRUE(parse_json_value(nested(depth, /*objects=*/true), limits).has_value()) << depth;
    EXPECT_FALSE(parse_json_value(nested(depth + 1, /*objects=*/true), limits).has_value()) << depth;
    // Deep inputs fail at the first container past the limit, so parsing stops there instead of
    // building a deep tree.
    EXPECT_FALSE(parse_json_value(nested(10000), limits).has_value());
    EXPECT_FALSE(parse_json_value(std::string(1'000'000, '['), limits).has_value());  // no stack exhaustion
  }
  EXPECT_EQ(kSessionLineJson.max_depth, 512u);
}

TEST(JsonParse, ErrorTexts) {
  EXPECT_EQ(parse_json_exact(R"({"a":1,"a":2})").error().what(), "duplicate field `a`");
  EXPECT_EQ(parse_json_exact(nested(129)).error().what(), "nesting deeper than 128 levels");
  EXPECT_EQ(parse_json_exact(nested(513), kSessionLineJson).error().what(), "nesting deeper than 512 levels");
  EXPECT_EQ(parse_json_exact("\xEF\xBB\xBF{}").error().what(), "expected value at line 1, column 1 (byte-order mark)");
  // The parser's own messages come without the library's tag.
  for (std::string_view text : {"[1,", "", "{} x", "\"\xFF\""}) {
    // The non-empty check holds whether the text comes from the parser or from the "invalid JSON"
    // fallback used when no error was recorded.
    auto parsed = parse_json_exact(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().what().find("[json.exception"), std::string::npos) << parsed.error().what();
    EXPECT_FALSE(parsed.error().what().empty());
  }
}

TEST(JsonParse, KindNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},           {"true", "a boolean"},  {"\"x\"", "a string"}, {"-1", "an integer"},
      {"1", "an integer"},        {"1.5", "a floating-point number"},
      {"[]", "an array"},         {"{}", "an object"},
  };
  // "-1" parses as a signed and "1" as an unsigned integer, and both map to "an integer"; every
  // text here is valid, so the optional is dereferenced unchecked.
  for (const auto& [text, name] : cases) EXPECT_EQ(json_kind_name(*parse_json_value(text, kStrictJson)), name);
}

}  // namespace
}  // namespace quorvane
