// MemoryEngine::remember: a pasted conversation turned into stored memories
// by one Memory-Extractor request, or kept as one raw edge when no language
// model is configured.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/distill/memory_extractor_request.h"
#include "core/memory/bridge.h"
#include "core/memory/conversation_turns.h"
#include "core/memory/engine.h"
#include "core/settings/endpoints.h"
#include "core/store/distilled.h"
#include "core/util/clock.h"
#include "core/util/date.h"
#include "core/util/text.h"

namespace quorvane::memory {
namespace {

// The raw path keeps this many characters of the paste as decision text; a multi-byte character
// counts as one.
constexpr std::size_t kRawDecisionChars = 500;
// Report lines show this many characters of each item's text, cut without an ellipsis.
constexpr std::size_t kReportTextChars = 80;
// A full timestamp keeps only its date part; an eight-character text is too short and gives an
// empty date.
constexpr std::size_t kDateChars = 10;
constexpr std::string_view kTaskTag = "remember";

// Confidence for an extracted causal edge by relation; kNone shares kCaused's 0.7, and the final
// return covers values outside the listed enumerators.
double causal_confidence(store::RelationCode relation) {
  switch (relation) {
    case store::RelationCode::kEnabled: return 0.6;
    case store::RelationCode::kPrevented: return 0.8;
    case store::RelationCode::kCoOccurrence: return 0.5;
    case store::RelationCode::kCaused:
    case store::RelationCode::kNone: return 0.7;
  }
  return 0.7;
}

// The first ten characters of a given date; today's UTC date when none is
// given; empty for a shorter text.
std::string session_date(std::optional<std::string_view> date) {
  // An empty text counts as no date; if today's date cannot be formatted the date is empty.
  if (!date || date->empty()) return utc_date(unix_now()).value_or("");
  if (char_count(*date) < kDateChars) return {};
  return std::string(first_chars(*date, kDateChars));
}

store::DecisionInput edge_input(std::string_view decision, std::string_view outcome, std::string_view relation,
                                double confidence, std::string_view discovered_by) {
  // Every edge remember writes is tagged "remember" and timed at the moment of the call.
  store::DecisionInput in;
  in.decision = decision;
  in.outcome = outcome;
  in.relation = relation;
  in.confidence = confidence;
  in.task_tag = kTaskTag;
  in.discovered_by = discovered_by;
  in.event_time = unix_now();
  return in;
}

}  // namespace

std::string MemoryEngine::remember(const RememberRequest& request) {
  const std::string_view messages = request.messages;
  const std::string day = session_date(request.date);
  const std::vector<distill::ConversationTurn> turns = parse_conversation_turns(messages);
  // A paste with no turns is refused before any configuration lookup or model request.
  if (turns.empty()) return "❌ No messages to remember. Paste conversation text.";

  const std::optional<LlmConfig> config = LlmConfig::from_env_or_default_provider();
  // Without a model configuration, exactly one edge is written, and this path calls no note_write.
  if (!config) {
    auto raw = store_.record_decision_full(edge_input(first_chars(messages, kRawDecisionChars),
                                                      "remember (no LLM available, stored raw)", "caused", 0.3,
                                                      "temporal"));
    if (!raw.ok()) return fmt::format("❌ Failed: {}", raw.error().what());
    return "✅ Stored raw (no LLM for extraction). Set QUORVANE_LLM_API for auto-extraction.";
  }

  // One blocking extraction request; its failure becomes the answer and nothing is written.
  auto items = block_on_sync([&] { return distill::extract_memories(*config, day, turns); });
  if (!items.ok()) return fmt::format("❌ Extraction failed: {}", items.error().what());
  // An empty extraction writes nothing and counts no write.
  if (items->empty()) return "\u2139\uFE0F Nothing worth remembering in this conversation.";

  std::uint64_t facts = 0;
  std::uint64_t causal = 0;
  std::uint64_t episodes = 0;
  std::optional<Error> last_error;
  std::vector<std::string> lines;
  lines.reserve(items->size());
  for (const store::DistilledItem& item : *items) {
    const std::string_view kind = store::memory_kind_name(item.kind);
    // Every item gets a report line, whether or not it ends up stored.
    lines.push_back(fmt::format("  [{}] {}", kind, first_chars(item.text, kReportTextChars)));
    if (item.kind == store::MemoryKind::kCausal) {
      // Without a decision text the cause chunk is the literal "decision".
      const std::string_view cause = item.decision ? std::string_view(*item.decision) : "decision";
      auto edge = store_.record_decision_full(edge_input(cause, item.text, store::relation_code_name(item.relation),
                                                         causal_confidence(item.relation), "llm_inferred"));
      if (edge.ok()) {
        ++causal;
      } else {
        last_error = std::move(edge).error();
      }
      continue;
    }
    // Non-causal items become facts keyed by their kind name, in user scope with source "remember"
    // and confidence 0.8, so the same kind and text land on one row.
    auto fact = store_.upsert_fact(kind, item.text, "user", "remember", 0.8);
    if (fact.ok()) {
      ++facts;
      continue;
    }
    // A fact that cannot be stored is kept as an observed episode instead.
    auto episode =
        store_.record_decision_full(edge_input(item.text, "(observed)", "no_effect", 0.3, "llm_inferred"));
    if (episode.ok()) {
      ++episodes;
    } else {
      last_error = std::move(episode).error();
    }
  }

  // Nothing could be stored: say so instead of reporting a success.
  if (facts + causal + episodes == 0) return fmt::format("❌ Failed: {}", last_error ? last_error->what() : "");

  // One counted write per call, however many items were stored; facts stored here get no embedding
  // request.
  note_write();
  // items->size() counts every extracted item, including ones stored nowhere, so it can exceed the
  // sum of the three counts.
  std::string report = fmt::format("✅ Extracted {} memories: {} facts, {} causal edges, {} episodes\n",
                                   items->size(), facts, causal, episodes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) report += '\n';
    report += lines[i];
  }
  return report;
}

}  // namespace quorvane::memory
