// The `extract` command: the assistant's own reasoning in one agent session
// log, distilled by the Memory Extractor in batches and recorded as facts and
// model-inferred causal edges.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands/command_support.h"
#include "cli/commands/commands.h"
#include "cli/lib/runtime.h"
#include "core/distill/memory_extractor_request.h"
#include "core/memory/open_memory.h"
#include "core/store/decisions.h"
#include "core/util/clock.h"
#include "core/util/date.h"

namespace quorvane::cli {
namespace {

// Messages go to the extractor fifteen at a time: 32 messages make three requests, covering 0–14,
// 15–29 and 30–31.
constexpr std::size_t kBatchSize = 15;
// Shorter assistant messages are dropped before batching; the test is on bytes, so multibyte text
// reaches it with fewer characters.
constexpr std::size_t kMinMessageBytes = 100;

constexpr std::string_view kUsage =
    "Usage: quorvane extract <session-dir|session-file> [--agent grok|claude|kimi|codex]\n"
    "  Extracts causal memories from agent reasoning text using LLM distill.\n"
    "\n"
    "  grok:   session-dir = ~/.grok/sessions/<workspace>/<session-id>/\n"
    "  claude: session-file = ~/.claude/projects/<project>/<session>.jsonl\n"
    "  kimi:   session-file = ~/.openclaw/agents/*/sessions/*.jsonl\n"
    "  codex:  session-file = ~/.codex/sessions/**/*.jsonl\n";

struct ExtractCounters {
  std::uint32_t batch = 0;  // batches attempted
  std::uint32_t batches_failed = 0;
  std::uint64_t facts = 0;
  std::uint64_t causal = 0;
  std::uint64_t episodes = 0;
  // Items the extractor returned but the store refused; they are never added to facts, causal or
  // episodes.
  std::uint64_t store_failures = 0;
};

// Confidence of a model-inferred edge by relation: prevented 0.8, enabled 0.6, co-occurrence 0.5;
// caused, none and any value outside the switch reach the 0.7 at the end.
double causal_confidence(store::RelationCode relation) {
  switch (relation) {
    case store::RelationCode::kPrevented: return 0.8;
    case store::RelationCode::kEnabled: return 0.6;
    case store::RelationCode::kCoOccurrence: return 0.5;
    case store::RelationCode::kCaused:
    case store::RelationCode::kNone: break;
  }
  return 0.7;
}

// How an item is shown in the batch line, and the counter it adds to once stored.
struct Recorded {
  std::string label;
  std::uint64_t* counter;
};

// Preferences and lessons count as facts and events as episodes; causal items and any unlisted
// kind get a label with the relation name, such as causal(enabled), and the causal counter.
Recorded item_label(const store::DistilledItem& item, ExtractCounters& c) {
  switch (item.kind) {
    case store::MemoryKind::kFact: return {"fact", &c.facts};
    case store::MemoryKind::kPreference: return {"pref", &c.facts};
    case store::MemoryKind::kLesson: return {"lesson", &c.facts};
    case store::MemoryKind::kEvent: return {"event", &c.episodes};
    case store::MemoryKind::kCausal: break;
  }
  return {fmt::format("causal({})", store::relation_code_name(item.relation)), &c.causal};
}

std::string_view fact_key(store::MemoryKind kind) {
  switch (kind) {
    case store::MemoryKind::kPreference: return "preference";
    case store::MemoryKind::kLesson: return "lesson";
    case store::MemoryKind::kEvent: return "event";
    default: return "fact";
  }
}

// Non-causal items become facts with fixed source fields and confidence 0.8. Causal items become a
// decision whose outcome is the item text, whose confidence comes from causal_confidence and whose
// event time is now.
Status record_item(const store::CausalStore& store, const store::DistilledItem& item) {
  if (item.kind != store::MemoryKind::kCausal) {
    auto id = store.upsert_fact(fact_key(item.kind), item.text, "user", "reasoning", 0.8);
    if (!id.ok()) return std::move(id).error();
    return ok_status();
  }
  store::DecisionInput input;
  // Items without decision text are recorded under the literal decision "decision".
  input.decision = item.decision ? std::string_view(*item.decision) : std::string_view("decision");
  input.outcome = item.text;
  input.relation = store::relation_code_name(item.relation);
  input.confidence = causal_confidence(item.relation);
  input.task_tag = std::string_view("reasoning");
  input.discovered_by = "llm_inferred";
  input.event_time = unix_now();
  auto recorded = store.record_decision_full(input);
  if (!recorded.ok()) return std::move(recorded).error();
  return ok_status();
}

// All batches in order: one extractor request each, then its items recorded.
// A failed batch or a failed write is reported and counted on its own; a
// failed write is never counted as stored.
void extract_distill_batch(const store::CausalStore& store, const LlmConfig& config, const std::string& date,
                           const std::vector<const std::string*>& messages, ExtractCounters& c) {
  for (std::size_t start = 0; start < messages.size(); start += kBatchSize) {
    const std::size_t end = std::min(messages.size(), start + kBatchSize);
    std::vector<distill::ConversationTurn> turns;
    turns.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      // Roles alternate by position inside the batch and restart at "assistant" each batch: in a
      // batch of 15, positions 0, 2 … 14 are assistant and 1, 3 … 13 user.
      turns.push_back({(i - start) % 2 == 0 ? "assistant" : "user", *messages[i]});
    }
    // Counted before the request, so messages carry a 1-based number that includes failed batches.
    ++c.batch;
    auto items = distill::extract_memories_cli(config, date, turns);
    if (!items.ok()) {
      ++c.batches_failed;
      // Flushing stdout before writing to stderr keeps earlier batch lines ahead of the error on a
      // shared terminal.
      std::fflush(stdout);
      std::fputs(fmt::format("  batch {} distill failed: {}\n", c.batch, items.error().what()).c_str(), stderr);
      continue;
    }
    if (items->empty()) {
      fmt::print("  batch {}: nothing worth remembering\n", c.batch);
      continue;
    }
    std::string line = fmt::format("  batch {}: {} items:", c.batch, items->size());
    // Store errors are printed after the batch line so that line stays whole.
    std::vector<std::string> failures;
    for (const store::DistilledItem& item : *items) {
      Recorded r = item_label(item, c);
      if (Status s = record_item(store, item); s.ok()) {
        ++*r.counter;
        line += fmt::format(" [{}]", r.label);
      } else {
        ++c.store_failures;
        line += fmt::format(" [{} ✗]", r.label);
        failures.push_back(fmt::format("  batch {}: storing {} failed: {}\n", c.batch, r.label, s.error().chain()));
      }
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    if (!failures.empty()) {
      std::fflush(stdout);
      for (const auto& f : failures) std::fputs(f.c_str(), stderr);
    }
  }
}

}  // namespace

Status cmd_extract(const CommandArgs& args) {
  const AgentSessionArgs session_args = parse_agent_session(args);
  if (session_args.path.empty()) exit_process(1, kUsage);

  // The database is opened before the session is read and before the LLM setting is checked.
  QV_ASSIGN(store::CausalStore store, memory::open_db_creating_parent(memory::default_db_path()));
  QV_ASSIGN(session::ParsedSession parsed, read_agent_session(session_args));
  fmt::print("Extracting memories from: {} (agent={})\n", session_args.path, agent_display_name(session_args.kind));
  fmt::print("  {} assistant messages, {} tool calls\n", parsed.assistant_messages.size(), parsed.tool_calls.size());

  // Used for every extractor request; when utc_date yields nothing, the fixed epoch date is used.
  const std::string date = utc_date(unix_now()).value_or("1970-01-01");
  const auto config = LlmConfig::from_env_or_default_provider();
  if (!config) {
    exit_process(1, "No LLM configured. Set DEEPSEEK_API_KEY or QUORVANE_LLM_API + QUORVANE_LLM_KEY\n");
  }
  fmt::print("LLM: {} @ {}\n", config->model, config->base_url);

  // Pointers into parsed.assistant_messages, which lives until the command returns, so no message
  // is copied.
  std::vector<const std::string*> messages;
  for (const std::string& m : parsed.assistant_messages) {
    if (m.size() >= kMinMessageBytes) messages.push_back(&m);
  }
  fmt::print("  {} non-trivial messages to distill\n", messages.size());
  std::fflush(stdout);

  ExtractCounters c;
  {
    QV_ASSIGN(auto runtime, Runtime::create());
    runtime->block_on([&] { extract_distill_batch(store, *config, date, messages, c); });
  }

  fmt::print("\n=== Extraction complete ===\n");
  // Attempted minus failed; a batch with no items still counts as distilled.
  fmt::print("  Batches distilled:     {}\n", c.batch - c.batches_failed);
  fmt::print("  Batches failed:        {}\n", c.batches_failed);
  fmt::print("  Facts/preferences:     {}\n", c.facts);
  fmt::print("  Causal edges:          {}\n", c.causal);
  fmt::print("  Other episodes:        {}\n", c.episodes);
  fmt::print("  Total memories:        {}\n", c.facts + c.causal + c.episodes);
  fmt::print("  Store failures:        {}\n", c.store_failures);
  // Counts every edge in the database, not only those this run added.
  QV_ASSIGN(std::int64_t edges, store.count_edges());
  fmt::print("\nTotal causal edges in DB: {}\n", edges);
  return ok_status();
}

}  // namespace quorvane::cli
