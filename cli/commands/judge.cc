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
#include "core/store/rows.h"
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

constexpr std::int64_t kJudged = 20;

struct JudgedEdge {
  std::int64_t id = 0;
  std::optional<std::string> task_tag;
  std::string decision;  // first 80 characters + "..." when longer
  std::string outcome;   // likewise
};

// The most confident live edges, newest first among equals.
Result<std::vector<JudgedEdge>> top_live_edges(const store::CausalStore& store) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  auto st = c->prepare(
      "SELECT ce.id, ce.task_tag, cf.text, ct.text FROM causal_edges ce\n"
      "             JOIN chunks cf ON cf.id = ce.from_id\n"
      "             JOIN chunks ct ON ct.id = ce.to_id\n"
      "             WHERE ce.valid_to IS NULL\n"
      "             ORDER BY ce.confidence DESC, ce.event_time DESC, ce.id DESC LIMIT ?1");
  if (!st.ok()) return store::query_error(st.error());
  st->bind(1, kJudged);
  auto rows = store::collect_rows<JudgedEdge>(*st, [](const store::Statement& r) -> Result<JudgedEdge> {
    JudgedEdge e;
    QV_ASSIGN(e.id, r.int64(0));
    QV_ASSIGN(e.task_tag, r.opt_text(1));
    QV_ASSIGN(std::string decision, r.text(2));
    QV_ASSIGN(std::string outcome, r.text(3));
    e.decision = truncate_chars(decision, 80, "...");
    e.outcome = truncate_chars(outcome, 80, "...");
    return e;
  });
  if (!rows.ok()) return store::query_error(rows.error());
  return rows;
}

// Writes the verdict onto the judged edge alone, while it is still live;
// the number of rows changed.
Result<std::int64_t> write_back(const store::CausalStore& store, std::int64_t edge_id, double confidence) {
  QV_ASSIGN(store::PooledConn c, store.conn());
  QV_ASSIGN(store::Statement st, c->prepare("UPDATE causal_edges SET confidence = ?1, discovered_by = ?2\n"
                                            "             WHERE id = ?3 AND valid_to IS NULL"));
  st.bind_all(confidence, "llm_inferred", edge_id);
  QV_TRY(st.run());
  return c->changes();
}

}  // namespace

Status cmd_judge(const CommandArgs& args) {
  const AgentSessionArgs session_args = parse_agent_session(args);
  if (session_args.path.empty()) exit_process(1, kUsage);
  const auto config = LlmConfig::from_env();
  if (!config) exit_process(1, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
  fmt::print("LLM: {} @ {}\n", config->model, config->base_url);

  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(memory::default_db_path()));
  QV_ASSIGN(session::ParsedSession parsed, read_agent_session(session_args));
  fmt::print("Extracting from: {} (agent={})\n", session_args.path, agent_display_name(session_args.kind));
  const extraction::RuleExtractStats stats = extraction::extract_tool_call_edges(store, parsed);
  fmt::print("Extracted {} edges (rule-based). Now re-judging top entries with LLM...\n\n", stats.edges_inserted);

  QV_ASSIGN(auto rows, top_live_edges(store));
  fmt::print("LLM-judging {} highest-confidence decisions:\n\n", rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const JudgedEdge& e = rows[i];
    std::fflush(stdout);
    auto judged = llm::judge_lesson(*config, e.decision, e.outcome);
    if (!judged.ok()) {
      fmt::print("{}. {} — LLM judge failed: {}\n\n", i + 1, e.decision, judged.error().what());
      continue;
    }
    fmt::print("{}. [{}] {:.0f}% — {}\n", i + 1, e.task_tag.value_or("?"), judged->confidence * 100.0, e.decision);
    fmt::print("   → {}\n", e.outcome);
    fmt::print("   LLM: {} ({})\n", judged->confidence, debug_quote(judged->reasoning));
    const double stored = std::clamp(judged->confidence, 0.0, 1.0);
    auto changed = write_back(store, e.id, stored);
    if (changed.ok()) {
      fmt::print("   ↳ wrote confidence back to {} edge(s)\n\n", *changed);
    } else {
      fmt::print("   ↳ write-back failed: {}\n\n", changed.error().what());
    }
  }
  return ok_status();
}

}  // namespace quorvane::cli
