// The `judge` command: the rule-based tool-call edges of one agent session
// recorded, then the twenty most confident live edges of the database
// re-judged by the chat model, each verdict written back onto its own edge.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "core/extraction/tool_call_extractor.h"
#include "core/llm/judges.h"
#include "core/memory/open_memory.h"
#include "core/store/edge_backfill.h"
#include "core/util/quote.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane judge <session-dir|session-file> [--agent grok|claude]\n"
    "  Extracts decisions and uses a real LLM to judge causal confidence.\n"
    "\n"
    "Required env:\n"
    "  QUORVANE_LLM_API   (e.g. https://llm.example.com/v1)\n"
    "  QUORVANE_LLM_KEY   (or DEEPSEEK_API_KEY)\n"
    "  QUORVANE_LLM_MODEL (default: deepseek-chat)\n";

// At most this many edges are re-judged per run.
constexpr std::int64_t kJudged = 20;

// One edge as shown to the judge; decision and outcome are already cut, so the model sees the
// truncated text.
struct JudgedEdge {
  std::int64_t id = 0;
  std::optional<std::string> task_tag;
  std::string decision;  // first 80 characters + "..." when longer
  std::string outcome;   // likewise
};

// The most confident live edges, newest first among equals, their texts cut
// for display.
Result<std::vector<JudgedEdge>> top_live_edges(const store::CausalStore& store) {
  // Rows arrive in the store query's order; this function only cuts their texts to 80 characters.
  QV_ASSIGN(std::vector<store::EdgeToJudge> rows, store::most_confident_live_edges(store, kJudged));
  std::vector<JudgedEdge> edges;
  edges.reserve(rows.size());
  for (store::EdgeToJudge& r : rows) {
    edges.push_back({r.id, std::move(r.task_tag), truncate_chars(r.decision, 80, "..."),
                     truncate_chars(r.outcome, 80, "...")});
  }
  return edges;
}

}  // namespace

Status cmd_judge(const CommandArgs& args) {
  const AgentSessionArgs session_args = parse_agent_session(args);
  if (session_args.path.empty()) exit_process(1, kUsage);
  // Read from the environment only, with no default provider, and checked before the database is
  // opened.
  const auto config = LlmConfig::from_env();
  if (!config) exit_process(1, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
  fmt::print("LLM: {} @ {}\n", config->model, config->base_url);

  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(memory::default_db_path()));
  QV_ASSIGN(session::ParsedSession parsed, read_agent_session(session_args));
  fmt::print("Extracting from: {} (agent={})\n", session_args.path, agent_display_name(session_args.kind));
  // Rule-based edges from the session are inserted first, so they can be among the edges re-judged
  // below.
  const extraction::RuleExtractStats stats = extraction::extract_tool_call_edges(store, parsed);
  fmt::print("Extracted {} edges (rule-based). Now re-judging top entries with LLM...\n\n", stats.edges_inserted);

  QV_ASSIGN(auto rows, top_live_edges(store));
  fmt::print("LLM-judging {} highest-confidence decisions:\n\n", rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const JudgedEdge& e = rows[i];
    // Flushed before each model call so the previous edge's lines show while the request waits.
    std::fflush(stdout);
    auto judged = llm::judge_lesson(*config, e.decision, e.outcome);
    if (!judged.ok()) {
      fmt::print("{}. {} — LLM judge failed: {}\n\n", i + 1, e.decision, judged.error().what());
      // A failed judgement leaves that edge's stored confidence unchanged.
      continue;
    }
    // The model's raw value as a percentage with no decimals: 0.734 prints as 73%.
    fmt::print("{}. [{}] {:.0f}% — {}\n", i + 1, e.task_tag.value_or("?"), judged->confidence * 100.0, e.decision);
    fmt::print("   → {}\n", e.outcome);
    fmt::print("   LLM: {} ({})\n", judged->confidence, quoted_literal(judged->reasoning));
    // Verdicts outside 0–1 are clamped only for storage: 1.2 is written as 1.0 and -0.1 as 0.0,
    // while the lines above show the unclamped value.
    const double stored = std::clamp(judged->confidence, 0.0, 1.0);
    auto changed = store::write_judged_confidence(store, e.id, stored);
    if (changed.ok()) {
      // The count is what write_judged_confidence reports for this edge id.
      fmt::print("   ↳ wrote confidence back to {} edge(s)\n\n", *changed);
    } else {
      fmt::print("   ↳ write-back failed: {}\n\n", changed.error().what());
    }
  }
  return ok_status();
}

}  // namespace quorvane::cli
