/*
 * Tests JsonValue through parsed text. It checks the exact compact serialisation (key byte order,
 * number forms, string escapes), the text result_value_text gives for each JSON type, and that the
 * session-line depth limit accepts exactly max_depth levels.
 */
#include "core/session/json_value.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/json_parse.h"


namespace quorvane::session {
namespace {

// A parse failure is reported for the given input and yields "", so the case still shows its
// mismatch.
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

// Session lines may nest as deep as their preset allows and come back whole.
TEST(JsonValueTest, DeepestAcceptedLineRoundTrips) {
  const std::size_t depth = kSessionLineJson.max_depth;
  const std::string deepest = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(compact_of(deepest), deepest);
  // One more bracket pair than the preset allows makes parsing fail.
  EXPECT_FALSE(JsonValue::parse("[" + deepest + "]").ok());
}

}  // namespace
}  // namespace quorvane::session
