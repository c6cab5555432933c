#include "core/util/json_parse.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, ExactBoundedAndStrictAboutDuplicates) {
  EXPECT_EQ(parse_json_exact(" {\"a\": [1, 2.5, \"x\"]}\n")->dump(), R"({"a":[1,2.5,"x"]})");
  EXPECT_EQ(parse_json_exact(R"({"a":1,"a":2})").error().what(), "duplicate field `a`");
  EXPECT_EQ(parse_json_exact(R"({"a":1,"a":2})", {.duplicates = JsonDuplicates::kKeepLast})->dump(), R"({"a":2})");
  EXPECT_FALSE(parse_json_exact("{} x").ok());
  EXPECT_FALSE(parse_json_exact("\xEF\xBB\xBF{}").ok());
  EXPECT_TRUE(parse_json_exact(nested(128)).ok());
  EXPECT_EQ(parse_json_exact(nested(129)).error().what(), "nesting deeper than 128 levels");
  EXPECT_FALSE(parse_json_exact(std::string(1'000'000, '[')).ok());  // no stack exhaustion
  EXPECT_EQ(parse_json_exact("[1,").error().what().find("[json.exception"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
