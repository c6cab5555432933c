#include "core/session/json_value.h"

#include <gtest/gtest.h>

#include <string>

#include "core/session/json_line.h"

namespace quorvane::session {
namespace {

std::string compact_of(std::string_view text) {
  auto v = JsonValue::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v->compact() : std::string();
}

TEST(JsonValueTest, CompactTextOrdersKeysByBytesAndPinsNumberForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({ "b": 1, "a": {"é": 1, "z": 2, "Z": 3} })", R"({"a":{"Z":3,"z":2,"é":1},"b":1})"},
      {"[1.0, 1e21, -0.0, 1.5e-7, 0.1, 100]", "[1.0,1e+21,-0.0,1.5e-07,0.1,100]"},
      {"[18446744073709551615, -9223372036854775808, 18446744073709551616]",
       "[18446744073709551615,-9223372036854775808,1.8446744073709552e+19]"},
      {R"("tab\t nl\n ctl\u001f slash/ del\u007f quote\" back\\ \u00e9 \ud83d\ude00")",
       "\"tab\\t nl\\n ctl\\u001f slash/ del\x7f quote\\\" back\\\\ \xC3\xA9 \xF0\x9F\x98\x80\""},
      {" null ", "null"},
      {"[true,false,{}]", "[true,false,{}]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compact_of(in), out) << in;
}

TEST(JsonValueTest, ResultTextByType) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("as is")", "as is"},
      {R"(["a", 1, "b", {"text":"x"}, null])", "a b"},
      {"[1, 2]", ""},
      {"[]", ""},
      {R"({"b":[1],"a":null})", R"({"a":null,"b":[1]})"},
      {"null", "null"},
      {"12.5", "12.5"},
  };
  for (const auto& [in, out] : cases) {
    auto v = JsonValue::parse(in);
    ASSERT_TRUE(v.ok()) << in;
    EXPECT_EQ(result_value_text(*v), out) << in;
  }
  EXPECT_EQ(result_value_text(JsonValue()), "null");
  EXPECT_EQ(result_value_text(JsonValue::string("x")), "x");
}

TEST(JsonLineTest, RejectsWhatIsNotExactlyOneValue) {
  const std::string_view bad[] = {
      "",
      "   ",
      "{} {}",
      "{} x",
      R"({"a":1,"a":1})",
      R"({"a":{"b":1,"b":2}})",
      R"([{"k":1,"k":1}])",
      "\xEF\xBB\xBF{}",
      "[NaN]",
      "[1e400]",
      R"(["\ud800"])",
      "{'a':1}",
      "[1,]",
      "\"raw\ttab\"",
      "{}\xC2\xA0",  // no-break space is not JSON whitespace
  };
  for (std::string_view text : bad) EXPECT_FALSE(parse_json_line(text).has_value()) << text;
  for (std::string_view text : {"{}", " \t{}\r ", R"({"a":{"b":1},"b":{"b":2}})", "0", "\"\""}) {
    EXPECT_TRUE(parse_json_line(text).has_value()) << text;
  }
}

TEST(JsonLineTest, DeepNestingIsRefusedWithoutRecursion) {
  auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(parse_json_line(nested(kMaxJsonDepth, "[", "]")).has_value());
  EXPECT_FALSE(parse_json_line(nested(kMaxJsonDepth + 1, "[", "]")).has_value());
  EXPECT_FALSE(parse_json_line(nested(10000, "[", "]")).has_value());
  EXPECT_FALSE(parse_json_line(nested(10000, R"({"a":)", "}")).has_value());
  // Unbalanced: 1,000,000 openers and nothing else.
  EXPECT_FALSE(parse_json_line(std::string(1000000, '[')).has_value());
  auto deepest = parse_json_line(nested(kMaxJsonDepth, "[", "]"));
  EXPECT_EQ(JsonValue::adopt(std::move(*deepest)).compact(), nested(kMaxJsonDepth, "[", "]"));
}

}  // namespace
}  // namespace quorvane::session
