// MemoryEngine::record_decision: one decision → outcome causal edge, with
// its judged polarity, its place in the live graph, its embedding and the
// follow-ups (prediction resolution, contradiction pass).
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/llm/chat.h"
#include "core/llm/judges.h"
#include "core/memory/bridge.h"
#include "core/memory/decision_followups.h"
#include "core/memory/engine.h"
#include "core/settings/endpoints.h"
#include "core/store/polarity.h"
#include "core/util/clock.h"

namespace quorvane::memory {
namespace {

constexpr std::size_t kEchoChars = 60;

// How much an edge is trusted, by who established it. Unknown sources are
// stored as given with the default trust.
double confidence_for_source(std::string_view source) {
  if (source == "user_feedback") return 0.95;
  if (source == "temporal") return 0.4;
  if (source == "rule") return 0.7;
  return 0.6;
}

// The model's judgment when one is configured and allowed, else the signal
// words of the outcome. Model failures fall back silently.
std::string outcome_polarity(std::string_view decision, std::string_view outcome) {
  // Present at all, even empty, switches the model judgment off.
  if (std::getenv("QUORVANE_NO_LLM_POLARITY") == nullptr) {
    if (auto config = LlmConfig::from_env()) {
      auto judged = block_on_sync([&] { return llm::judge_polarity(*config, decision, outcome); });
      if (judged.ok()) return std::move(*judged);
    }
  }
  return std::string(store::polarity_name(store::signal_word_polarity(outcome)));
}

// "\n🔗 Influenced by: …" for a given, non-empty list: the ids the store
// kept, then the given ids it did not keep, each once.
std::string influence_line(const std::vector<std::int64_t>& given, const std::vector<std::int64_t>& stored) {
  std::string line = stored.empty() ? std::string("\n🔗 Influenced by: none recorded")
                                    : fmt::format("\n🔗 Influenced by: {}", llm::format_id_list(stored));
  const std::unordered_set<std::int64_t> kept(stored.begin(), stored.end());
  std::unordered_set<std::int64_t> seen;
  std::vector<std::int64_t> skipped;
  for (std::int64_t id : given) {
    if (!kept.contains(id) && seen.insert(id).second) skipped.push_back(id);
  }
  if (!skipped.empty()) line += fmt::format(" (skipped unknown id(s): {})", llm::format_id_list(skipped));
  return line;
}

}  // namespace

std::string MemoryEngine::record_decision(const RecordDecisionRequest& request) {
  const std::string_view decision = request.decision;
  const std::string_view outcome = request.outcome;
  const std::string_view relation = request.relation;
  const std::string_view task_tag = request.task_tag;
  const std::optional<std::vector<std::int64_t>>& influenced_by = request.influenced_by;
  const std::string_view source = request.confidence_source;
  const double confidence = confidence_for_source(source);
  const std::string polarity = outcome_polarity(decision, outcome);

  store::DecisionInput in;
  in.decision = decision;
  in.outcome = outcome;
  in.relation = relation;
  in.confidence = confidence;
  in.task_tag = task_tag;
  in.discovered_by = source;
  in.event_time = unix_now();
  in.outcome_polarity = polarity;
  in.context = request.context;
  if (influenced_by) in.influenced_by = std::span<const std::int64_t>(*influenced_by);
  auto recorded = store_.record_decision_full(in);
  if (!recorded.ok()) return fmt::format("❌ Failed to record: {}", recorded.error().what());
  const std::int64_t edge_id = recorded->edge_id;

  std::vector<std::int64_t> stored_influence;
  if (auto edge = store_.get_edge(edge_id); edge.ok() && edge->has_value()) {
    graph_cache_.add_graph_edge(**edge);
    stored_influence = (*edge)->influenced_by.value_or(std::vector<std::int64_t>{});
  }

  const std::uint64_t resolved = resolve_pending_predictions(store_, decision, polarity);
  const std::string resolution_line =
      resolved > 0
          ? fmt::format("\n📐 Resolved {} pending prediction(s) about this decision — see prediction_report.",
                        resolved)
          : std::string();

  auto vector = embed_document_blocking(fmt::format("{} {}", decision, outcome));
  if (vector.ok() && vector->has_value()) {
    (void)store_.upsert_edge_embedding(edge_id, "shared", **vector);  // the pass below does not need it stored
    retire_contradicted_edges(store_, decision, polarity, **vector);
  }

  const std::string influence =
      influenced_by && !influenced_by->empty() ? influence_line(*influenced_by, stored_influence) : std::string();

  std::string answer = fmt::format("✅ Recorded: [{}] {} →({})→ {} (confidence: {:.2f}, id: {}){}{}", task_tag,
                                   truncate_chars(decision, kEchoChars), relation, truncate_chars(outcome, kEchoChars),
                                   confidence, edge_id, resolution_line, influence);
  note_write();
  return answer;
}

}  // namespace quorvane::memory
