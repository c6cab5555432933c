// The `reasoning` command: decisions an agent states in its own reasoning
// text, extracted by the chat model, rated by the lesson judge and recorded
// as causal edges.
#include <fmt/format.h>

#include <cstdio>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "core/extraction/reasoning_extractor.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {
namespace {

// Handed to exit_process with status 1 when no session path was parsed.
constexpr std::string_view kUsage =
    "Usage: quorvane reasoning <session-dir|session-file> [max_messages] [--agent grok|claude]\n"
    "  Extracts high-value decisions from assistant reasoning text using LLM.\n"
    "  This is the v0.4 feature — captures decisions that tool_call extraction misses.\n";

// The scan limit used when no argument parses as a number.
constexpr std::uint64_t kDefaultMaxMessages = 30;

}  // namespace

// Needs both a session path and an LLM configuration before it opens the database. After
// extraction it prints this run's counters, then the store's total edge count.
Status cmd_reasoning(const CommandArgs& args) {
  const AgentSessionArgs session_args = parse_agent_session(args);
  if (session_args.path.empty()) exit_process(1, kUsage);
  const auto config = LlmConfig::from_env();
  if (!config) exit_process(1, "No LLM configured. Set QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
  fmt::print("LLM: {} @ {}\n", config->model, config->base_url);

  // The first argument that parse_plus_u64 accepts sets the limit, and later ones are ignored.
  // Every argument is tried, the session path and agent value included, so with none numeric the
  // limit stays 30.
  std::uint64_t max_messages = kDefaultMaxMessages;
  for (const std::string& w : args) {
    if (auto n = parse_plus_u64(w)) {
      max_messages = *n;
      break;
    }
  }
  // The database, with its parent directory, is opened before the session is read, so a session
  // that fails to read returns its error only after that opening.
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(memory::default_db_path()));
  QV_ASSIGN(session::ParsedSession parsed, read_agent_session(session_args));
  fmt::print("Extracting reasoning-level decisions from: {} (agent={})\n", session_args.path,
             agent_display_name(session_args.kind));
  fmt::print("Max messages to scan: {}\n\n", max_messages);
  // Flushed so the header lines show before the extraction's LLM calls begin.
  std::fflush(stdout);

  const extraction::ReasoningExtractStats s =
      extraction::extract_reasoning_decisions(store, parsed, *config, max_messages);
  fmt::print("\n=== Reasoning extraction complete ===\n");
  fmt::print("  Messages scanned:        {}\n", s.messages_scanned);
  fmt::print("  Messages with decisions: {}\n", s.messages_with_decisions);
  fmt::print("  Decisions extracted:     {}\n", s.decisions_extracted);
  fmt::print("  Edges inserted:          {}\n", s.edges_inserted);
  fmt::print("  LLM calls:               {}\n", s.llm_calls);
  fmt::print("  LLM errors:              {}\n", s.llm_errors);
  // Counts every edge in the store, not just the edges_inserted of this run.
  QV_ASSIGN(std::int64_t edges, store.count_edges());
  fmt::print("\nTotal causal edges: {}\n", edges);
  return ok_status();
}

}  // namespace quorvane::cli
