/*
 * Drives read_request through real operation tables to pin down the exact error texts and the
 * order in which problems are reported. It also covers how null and absent members are treated,
 * the integer ranges at their limits, and what happens when the arguments are missing altogether.
 * error_of turns one operation's outcome into a string, so cases for different operations fit in
 * one table.
 */
#include "cli/mcp/tool_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

// The error reading `arguments` for the operation `Op` gives, or "(accepted)".
template <const auto& Op>
std::string error_of(const char* arguments) {
  const Json args = Json::parse(arguments);
  auto r = read_request(Op, &args);
  // The error text is copied out here, so nothing refers to args after it goes out of scope.
  return r.ok() ? "(accepted)" : r.error().what();
}

TEST(ToolArgsTest, RefusesWhatDoesNotFitTheRecord) {
  struct Case {
    // Every instantiation of error_of has this signature, so one table can mix operations.
    std::string (*read)(const char* arguments);  // error_of one operation
    const char* arguments;
    std::string_view error;
  };
  // The decision cases show record order: with nothing given, "decision" is named, and with
  // decision and relation given, "outcome" is named. The task_tag case fails on its type even
  // though required fields are also missing. 1e2 parses as a floating-point value, so it is
  // refused although it is whole, and float_text prints it as 100.0. In the case with two bad
  // members, "limit" sorts before "scope" and is the one reported.
  const Case cases[] = {
      // The first missing required field in record order is named.
      {error_of<memory::kRecordDecision>, "{}", "missing field `decision`"},
      {error_of<memory::kRecordDecision>, R"({"decision":"d","relation":"caused"})", "missing field `outcome`"},
      // Type problems come before missing fields.
      {error_of<memory::kRecordDecision>, R"({"task_tag":7})", "invalid type: integer `7`, expected a string"},
      // A required field given as null is not given a value.
      {error_of<memory::kSearchMemory>, R"({"query":null})", "invalid type: null, expected a string"},
      {error_of<memory::kSearchMemory>, R"({"query":"q","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {error_of<memory::kSearchMemory>, R"({"query":"q","limit":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {error_of<memory::kSearchMemory>, R"({"query":"q","limit":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {error_of<memory::kSearchMemory>, R"({"query":"q","limit":"5"})", R"(invalid type: string "5", expected u64)"},
      {error_of<memory::kSearchMemory>, R"({"query":"q","explain":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {error_of<memory::kInvalidateDecision>, R"({"edge_id":"12"})", R"(invalid type: string "12", expected i64)"},
      {error_of<memory::kInvalidateDecision>, R"({"edge_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {error_of<memory::kInvalidateDecision>, R"({"edge_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {error_of<memory::kRecordDecision>,
       R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[1,"2"]})",
       R"(invalid type: string "2", expected i64)"},
      {error_of<memory::kRecordDecision>,
       R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":{}})",
       "invalid type: map, expected a sequence"},
      {error_of<memory::kRecordFact>, R"({"key":"k","value":"v","confidence":true})",
       "invalid type: boolean `true`, expected f64"},
      // Of two bad members, the one whose name sorts first is reported.
      {error_of<memory::kSearchMemory>, R"({"query":"q","scope":1,"limit":-1})",
       "invalid value: integer `-1`, expected u64"},
      {error_of<memory::kSearchFacts>, "[1]", "invalid type: sequence, expected struct SearchFactsParams"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.arguments), c.error) << c.arguments;
  }
}

TEST(ToolArgsTest, ReadsFieldsAndTreatsNullAsNotGiven) {
  using memory::SearchMemoryRequest;
  // "unknown" matches no field and is ignored; "limit":null counts as not given.
  const Json args =
      Json::parse(R"({"query":"q","task_tag":"t","limit":null,"max_tokens":7,"explain":true,"unknown":[1]})");
  auto a = read_request(memory::kSearchMemory, &args);
  ASSERT_TRUE(a.ok()) << a.error().what();
  EXPECT_EQ(a->query, "q");
  EXPECT_EQ(a->task_tag, "t");
  EXPECT_EQ(a->limit, SearchMemoryRequest{}.limit);  // null: not given, the default stays
  EXPECT_EQ(a->max_tokens, 7u);
  EXPECT_EQ(a->explain, true);
  EXPECT_FALSE(a->scope.has_value());
  EXPECT_EQ(a->detail_level, SearchMemoryRequest{}.detail_level);
  // Given values equal to the defaults are read as given.
  const Json zero = Json::parse(R"({"query":"q","max_tokens":0,"explain":false})");
  auto z = read_request(memory::kSearchMemory, &zero);
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->max_tokens, 0u);
  EXPECT_EQ(z->explain, false);

  const Json facts = Json::parse(R"({"query":"q"})");
  EXPECT_EQ(read_request(memory::kSearchFacts, &facts)->query, "q");

  // 18446744073709551615 is 2^64-1, the largest count accepted.
  const Json big_args = Json::parse(R"({"limit":18446744073709551615})");
  auto big = read_request(memory::kSearchFacts, &big_args);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->limit, 18446744073709551615u);

  // Negative edge ids are allowed in the list.
  const Json d_args =
      Json::parse(R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[-3,4]})");
  auto d = read_request(memory::kRecordDecision, &d_args);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->influenced_by, (std::vector<std::int64_t>{-3, 4}));
  // An optional field that is not given keeps the value a default-constructed request has.
  EXPECT_EQ(d->confidence_source, memory::RecordDecisionRequest{}.confidence_source);
  const Json absent_args = Json::parse(R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t"})");
  const Json empty_args =
      Json::parse(R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[]})");
  auto absent = read_request(memory::kRecordDecision, &absent_args);
  auto empty = read_request(memory::kRecordDecision, &empty_args);
  // An absent list leaves the optional empty, while [] gives an engaged empty vector, so callers
  // can tell a field not given from one given empty.
  EXPECT_FALSE(absent->influenced_by.has_value());
  EXPECT_EQ(empty->influenced_by, std::vector<std::int64_t>{});

  const Json n_args = Json::parse(R"({"key":"k","value":"v","confidence":1})");
  // The number field accepts the integer 1 and stores 1.0.
  EXPECT_EQ(read_request(memory::kRecordFact, &n_args)->confidence, 1.0);
  const Json e_args = Json::parse(R"({"edge_id":-9223372036854775808})");
  // -9223372036854775808 is the smallest int64 and parses as a signed integer, so read_i64 accepts
  // it.
  EXPECT_EQ(read_request(memory::kInvalidatePattern, &e_args)->edge_id, INT64_MIN);
  const Json apply_args = Json::parse(R"({"apply":true})");
  EXPECT_EQ(read_request(memory::kResolveUpdates, &apply_args)->apply, true);
}

TEST(ToolArgsTest, AbsentArgumentsReadAsAnEmptyObject) {
  // nullptr reads like an empty object; here it succeeds and leaves limit at its default.
  auto directory = read_request(memory::kCausalDirectory, nullptr);
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory->limit, memory::CausalDirectoryRequest{}.limit);
  // A default-constructed Json is null and is treated like nullptr.
  const Json null_args;
  EXPECT_TRUE(read_request(memory::kResolveUpdates, &null_args).ok());
  // With no arguments, a record that has a required field fails on the first missing one.
  auto r = read_request(memory::kTraceCause, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "missing field `outcome_description`");
}

}  // namespace
}  // namespace quorvane::mcp
