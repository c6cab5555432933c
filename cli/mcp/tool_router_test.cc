/*
 * Tests of the tool router's public surface. They check that the tools/list answer equals a golden
 * file once whitespace is removed, that routes come sorted by name and are found only by exact
 * name, that the input schemas carry the expected members, and that every served name passes
 * valid_tool_name.
 */
#include "cli/mcp/tool_router.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/mcp/tool_handlers.h"

namespace quorvane::mcp {
namespace {

// Reads the golden file from the source tree and re-serializes it compactly with ordered_json,
// which keeps member order and drops only the formatting. That makes a byte comparison with the
// compact list_result_json meaningful; a missing file gives empty text, and parsing that throws
// and fails the test.
std::string golden_tools_list() {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/tests/mcp/golden/tools_list.json");
  std::stringstream ss;
  ss << in.rdbuf();
  // The golden file is pretty-printed; its members are in the order served.
  return nlohmann::ordered_json::parse(ss.str()).dump();
}

// Exact string equality, so member order, escaping and number formatting must all match the golden
// file.
TEST(ToolRouterTest, ListsTheSeventeenToolsExactlyAsTheGoldenFile) {
  EXPECT_EQ(tool_router().list_result_json(), golden_tools_list());
}

TEST(ToolRouterTest, SortsByNameAndFindsOnlyExactNames) {
  const auto routes = tool_router().routes();
  ASSERT_EQ(routes.size(), 17u);
  // The expected order is ascending byte order: "record_decision" sorts before "record_fact"
  // because 'd' < 'f', and "trace_cause" sorts before "trace_cause_chain" because a prefix sorts
  // first.
  const char* order[] = {"causal_directory",   "counterfactual_query", "intervention_query", "invalidate_decision",
                         "invalidate_pattern", "prediction_report",    "reconstruct_lesson", "record_decision",
                         "record_fact",        "remember",             "resolve_updates",    "search_causal",
                         "search_facts",       "search_memory",        "search_patterns",    "trace_cause",
                         "trace_cause_chain"};
  for (std::size_t i = 0; i < routes.size(); ++i) EXPECT_EQ(routes[i].name, order[i]);

  // ASSERT rather than EXPECT, so the dereferences of find's result below never reach a nullptr.
  ASSERT_NE(tool_router().find("record_decision"), nullptr);
  // Each route runs its own operation.
  EXPECT_EQ(tool_router().find("record_decision")->run, &run_tool<memory::kRecordDecision>);
  EXPECT_EQ(tool_router().find("search_memory")->run, &run_tool<memory::kSearchMemory>);
  EXPECT_EQ(tool_router().find("prediction_report")->run, &run_tool<memory::kPredictionReport>);
  // Lookup is case-sensitive and matches neither a prefix ("record") nor the empty name.
  EXPECT_EQ(tool_router().find("Record_Decision"), nullptr);
  EXPECT_EQ(tool_router().find("record"), nullptr);
  EXPECT_EQ(tool_router().find(""), nullptr);
}

TEST(ToolRouterTest, SchemasFollowTheMemberRules) {
  // Dereferences find's result unchecked, so only names of served tools may be passed here.
  const auto& schema = [](std::string_view tool) -> const nlohmann::json& {
    return *tool_router().find(tool)->input_schema;
  };
  // A tool without arguments still gets an object schema, with empty "properties" and no
  // "required".
  EXPECT_EQ(schema("prediction_report").dump(), R"({"properties":{},"type":"object"})");
  // An optional parameter has a type array that admits null, and an unsigned integer carries
  // "format":"uint" with "minimum":0.
  EXPECT_EQ(schema("search_facts")["properties"]["limit"].dump(),
            R"j({"description":"Maximum results to return (default 5)","format":"uint","minimum":0,)j"
            R"j("type":["integer","null"]})j");
  EXPECT_FALSE(schema("causal_directory").contains("required"));
  EXPECT_EQ(schema("record_decision")["required"].dump(), R"(["decision","outcome","relation","task_tag"])");
  EXPECT_EQ(schema("invalidate_decision")["title"], "InvalidateDecisionParams");
  EXPECT_EQ(schema("invalidate_pattern")["title"], "InvalidatePatternParams");
  EXPECT_FALSE(schema("invalidate_decision").contains("description"));
  // The same object every time.
  EXPECT_EQ(&schema("search_memory"), &schema("search_memory"));
}

// The cases accept lengths 1 to 128 built from letters, digits, '.', '-' and '_', and reject "-a",
// "a.", spaces and commas.
TEST(ToolRouterTest, ToolNameRule) {
  EXPECT_TRUE(valid_tool_name("record_fact"));
  EXPECT_TRUE(valid_tool_name("a.b-c_D9"));
  EXPECT_TRUE(valid_tool_name(std::string(128, 'x')));
  EXPECT_FALSE(valid_tool_name(std::string(129, 'x')));
  EXPECT_FALSE(valid_tool_name(""));
  EXPECT_FALSE(valid_tool_name("-a"));
  EXPECT_FALSE(valid_tool_name("a."));
  EXPECT_FALSE(valid_tool_name("a b"));
  EXPECT_FALSE(valid_tool_name("a,b"));
  // Every served name must pass the same rule the cases above pin down.
  for (const Route& r : tool_router().routes()) EXPECT_TRUE(valid_tool_name(r.name)) << r.name;
}

}  // namespace
}  // namespace quorvane::mcp
