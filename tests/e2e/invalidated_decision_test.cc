// An invalidated decision leaves every search: after invalidate_decision,
// no live-results answer of the five search and trace tools shows the
// retired decision → outcome, in the process that invalidated it (whose
// activation graph was built before) and in a fresh one, while the live
// lessons around it stay findable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/mcp_stdio_session.h"
#include "tests/e2e/quorvane_process.h"

namespace quorvane::test {
namespace {

using nlohmann::json;

constexpr const char* kRetiredDecision = "move the session cache to a redis cluster";
constexpr const char* kRetiredOutcome = "checkout latency dropped by half";
// Shares the retired edge's decision text: that decision stays a live finding.
constexpr const char* kSiblingOutcome = "redis memory use grew steadily";
constexpr const char* kLiveDecision = "move the session cache to memcached";
constexpr const char* kLiveOutcome = "checkout latency dropped a little";

struct Probe {
  const char* tool;
  json arguments;
  std::vector<const char*> present;  // live findings the answer shows
  std::vector<const char*> absent;   // parts of the retired pair
};

std::vector<Probe> probes() {
  return {
      {"search_causal", {{"query", "move the session cache"}}, {kLiveOutcome}, {kRetiredOutcome}},
      {"search_causal", {{"query", "redis cluster"}}, {kRetiredDecision, kSiblingOutcome}, {kRetiredOutcome}},
      {"trace_cause", {{"outcome_description", "checkout latency dropped"}}, {kLiveDecision}, {kRetiredOutcome}},
      {"trace_cause_chain",
       {{"outcome_description", "checkout latency dropped"}, {"min_confidence", 0.0}},
       {},
       {kRetiredOutcome}},
      {"search_memory", {{"query", "checkout latency dropped"}}, {kLiveOutcome}, {kRetiredOutcome}},
      {"counterfactual_query",
       {{"decision", kRetiredDecision}, {"alternative", kLiveDecision}},
       {kLiveOutcome},
       {kRetiredOutcome}},
  };
}

void expect_retired_pair_hidden(McpStdioSession& mcp, const std::string& when) {
  for (const Probe& p : probes()) {
    SCOPED_TRACE(when + ": " + p.tool + " " + p.arguments.dump());
    const std::string answer = mcp.call(p.tool, p.arguments);
    for (const char* text : p.present) EXPECT_NE(answer.find(text), std::string::npos) << answer;
    for (const char* text : p.absent) EXPECT_EQ(answer.find(text), std::string::npos) << answer;
  }
}

TEST(InvalidatedDecisionTest, TheRetiredPairLeavesEverySearchAndTrace) {
  TempDir home;
  const EnvChanges env = clean_env(home.path(), {{"QUORVANE_DB", home.file("memory.db")}});
  std::int64_t retired = 0;
  {
    McpStdioSession mcp(env);
    for (const auto& [decision, outcome] : {std::pair{kRetiredDecision, kRetiredOutcome},
                                            std::pair{kRetiredDecision, kSiblingOutcome},
                                            std::pair{kLiveDecision, kLiveOutcome}}) {
      const std::string text = mcp.call("record_decision", {{"decision", decision},
                                                            {"outcome", outcome},
                                                            {"relation", "caused"},
                                                            {"task_tag", "perf"},
                                                            {"confidence_source", "user_feedback"}});
      ASSERT_TRUE(text.starts_with("✅ Recorded")) << text;
      if (retired == 0) retired = std::stoll(text.substr(text.rfind("id: ") + 4));
    }
    // The activation graph is built and has seen the pair before it is retired.
    const std::string before = mcp.call("search_causal", {{"query", "redis cluster"}});
    ASSERT_NE(before.find(kRetiredOutcome), std::string::npos) << before;
    const std::string answer = mcp.call("invalidate_decision", {{"edge_id", retired}, {"reason", "misattributed"}});
    ASSERT_TRUE(answer.starts_with("✅ Invalidated edge")) << answer;
    expect_retired_pair_hidden(mcp, "same process");
  }
  McpStdioSession fresh(env);
  expect_retired_pair_hidden(fresh, "after a reopen");
  // The history sections that exist to show retired lessons still can.
  const std::string explained = fresh.call("search_causal", {{"query", "redis cluster"}, {"explain", true}});
  EXPECT_NE(explained.find("contradicting history"), std::string::npos) << explained;
}

}  // namespace
}  // namespace quorvane::test
