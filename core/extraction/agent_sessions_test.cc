// The rule-based extractor over one mixed session log per agent kind, each
// in the shape its agent's own tool writes: the reader's session and the
// extractor's counters and edges, compared with golden files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/extraction/tool_call_extractor.h"
#include "core/session/session_test_util.h"
#include "tests/support/fixed_now.h"
#include "tests/support/store_fixture.h"

namespace quorvane::extraction {
namespace {

using session::AgentKind;

// Counters and edges of one run as JSON text, edges in the order written.
std::string run_as_json(const session::ParsedSession& s) {
  auto store = test::in_memory_store();
  const RuleExtractStats stats = extract_tool_call_edges(store, s);
  nlohmann::ordered_json out;
  out["stats"] = {{"calls_seen", stats.calls_seen},         {"pairs", stats.pairs},
                  {"edges_inserted", stats.edges_inserted}, {"skipped", stats.skipped},
                  {"high_confidence", stats.high_confidence}, {"llm_inferred_pairs", stats.llm_inferred_pairs}};
  out["edges"] = nlohmann::ordered_json::array();
  for (const auto& e : test::all_edges(store)) {
    out["edges"].push_back({{"decision", e.from_text},
                            {"outcome", e.to_text},
                            {"confidence", e.confidence},
                            {"task_tag", e.task_tag.value_or("")},
                            {"discovered_by", e.discovered_by},
                            {"event_time", e.event_time}});
  }
  return out.dump(2) + "\n";
}

void expect_golden_text(const std::string& actual, const std::filesystem::path& golden) {
  if (std::getenv("QUORVANE_UPDATE_GOLDEN") != nullptr) {
    test::write_file(golden, actual);
    return;
  }
  EXPECT_EQ(nlohmann::ordered_json::parse(actual), nlohmann::ordered_json::parse(test::read_file(golden)))
      << "golden: " << golden << "\nactual:\n" << actual;
}

TEST(AgentSessionsTest, MixedSessionOfEachAgentKind) {
  test::FixedNow now(1'700'000'000);
  const auto dir = test::session_fixture_dir() / "mixed";
  const std::pair<AgentKind, std::filesystem::path> logs[] = {
      {AgentKind::kClaude, dir / "claude.jsonl"},
      {AgentKind::kCodex, dir / "codex.jsonl"},
      {AgentKind::kKimi, dir / "kimi.jsonl"},
      {AgentKind::kGrok, dir / "grok"},
  };
  for (const auto& [kind, path] : logs) {
    SCOPED_TRACE(session::agent_kind_name(kind));
    const session::ParsedSession s = test::parse_ok(kind, path);
    const std::string name(session::agent_kind_name(kind));
    test::expect_golden(s, dir / (name + ".session.json"));
    expect_golden_text(run_as_json(s), dir / (name + ".edges.json"));
  }
}

}  // namespace
}  // namespace quorvane::extraction
