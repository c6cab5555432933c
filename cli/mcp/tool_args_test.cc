#include "cli/mcp/tool_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

const RecordSpec& record(std::string_view tool) {
  for (const ToolSpec& t : tool_catalogue()) {
    if (t.name == tool) return *t.record;
  }
  throw std::runtime_error("no such tool");
}

Result<ToolArgs> read(std::string_view tool, const char* arguments) {
  const Json args = Json::parse(arguments);
  return ToolArgs::read(record(tool), &args);
}

std::string error_of(std::string_view tool, const char* arguments) {
  auto r = read(tool, arguments);
  return r.ok() ? "(accepted)" : r.error().what();
}

TEST(ToolArgsTest, RefusesWhatDoesNotFitTheRecord) {
  struct Case {
    std::string_view tool;
    const char* arguments;
    std::string_view error;
  };
  const Case cases[] = {
      // The first missing required field in record order is named.
      {"record_decision", "{}", "missing field `decision`"},
      {"record_decision", R"({"decision":"d","relation":"caused"})", "missing field `outcome`"},
      // Type problems come before missing fields.
      {"record_decision", R"({"task_tag":7})", "invalid type: integer `7`, expected a string"},
      // A required field given as null is not given a value.
      {"search_memory", R"({"query":null})", "invalid type: null, expected a string"},
      {"search_memory", R"({"query":"q","limit":-1})", "invalid value: integer `-1`, expected u64"},
      {"search_memory", R"({"query":"q","limit":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {"search_memory", R"({"query":"q","limit":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {"search_memory", R"({"query":"q","limit":"5"})", R"(invalid type: string "5", expected u64)"},
      {"search_memory", R"({"query":"q","explain":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {"invalidate_decision", R"({"edge_id":"12"})", R"(invalid type: string "12", expected i64)"},
      {"invalidate_decision", R"({"edge_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"invalidate_decision", R"({"edge_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {"record_decision", R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[1,"2"]})",
       R"(invalid type: string "2", expected i64)"},
      {"record_decision", R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":{}})",
       "invalid type: map, expected a sequence"},
      {"record_fact", R"({"key":"k","value":"v","confidence":true})", "invalid type: boolean `true`, expected f64"},
      // Of two bad members, the one whose name sorts first is reported.
      {"search_memory", R"({"query":"q","scope":1,"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {"search_facts", "[1]", "invalid type: sequence, expected struct SearchFactsParams"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.tool, c.arguments), c.error) << c.tool << " " << c.arguments;
  }
}

TEST(ToolArgsTest, ReadsFieldsAndTreatsNullAsNotGiven) {
  auto a = read("search_memory", R"({"query":"q","limit":null,"max_tokens":0,"explain":false,"unknown":[1]})");
  ASSERT_TRUE(a.ok()) << a.error().what();
  EXPECT_EQ(a->text("query"), "q");
  EXPECT_FALSE(a->count("limit").has_value());
  EXPECT_EQ(a->count("max_tokens"), 0u);
  EXPECT_EQ(a->flag("explain"), false);
  EXPECT_FALSE(a->optional_text("scope").has_value());

  auto big = read("search_facts", R"({"limit":18446744073709551615})");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->count("limit"), 18446744073709551615u);

  auto d = read("record_decision",
                R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[-3,4]})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->id_list("influenced_by"), (std::vector<std::int64_t>{-3, 4}));
  auto absent = read("record_decision", R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t"})");
  auto empty = read("record_decision", R"({"decision":"d","outcome":"o","relation":"r","task_tag":"t","influenced_by":[]})");
  EXPECT_FALSE(absent->id_list("influenced_by").has_value());
  EXPECT_EQ(empty->id_list("influenced_by"), std::vector<std::int64_t>{});

  auto n = read("record_fact", R"({"key":"k","value":"v","confidence":1})");
  EXPECT_EQ(n->number("confidence"), 1.0);
  auto e = read("invalidate_pattern", R"({"edge_id":-9223372036854775808})");
  EXPECT_EQ(e->edge_id("edge_id"), INT64_MIN);
}

TEST(ToolArgsTest, AbsentArgumentsReadAsAnEmptyObject) {
  EXPECT_TRUE(ToolArgs::read(record("causal_directory"), nullptr).ok());
  const Json null_args;
  EXPECT_TRUE(ToolArgs::read(record("resolve_updates"), &null_args).ok());
  auto r = ToolArgs::read(record("trace_cause"), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what(), "missing field `outcome_description`");
}

TEST(ToolArgsTest, AskingForAFieldTheRecordLacksIsAFault) {
  auto a = read("search_facts", "{}");
  EXPECT_THROW((void)a->text("query"), std::logic_error);  // an optional text, not a text
  EXPECT_THROW((void)a->count("nope"), std::logic_error);
}

}  // namespace
}  // namespace quorvane::mcp
