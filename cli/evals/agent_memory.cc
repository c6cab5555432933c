/*
 * Connects a bench-agent run to its causal store. Lessons are written as tagged decision edges,
 * found again by BM25 search, rendered as observation lines, and used as seeds for forward
 * activation spreading. Every function takes the store by const reference and keeps no state of
 * its own between calls.
 */
#include "cli/evals/agent_memory.h"

#include <fmt/format.h>

#include "cli/evals/report_numbers.h"
#include "core/hippocampus/load.h"
#include "core/retrieval/edge_search.h"
#include "core/util/clock.h"

namespace quorvane::cli::evals {
namespace {

constexpr std::uint64_t kSearchHits = 3;

}  // namespace

Status store_agent_lesson(const store::CausalStore& store, std::string_view decision, std::string_view outcome,
                          std::string_view relation, double confidence) {
  store::DecisionInput input;
  input.decision = decision;
  input.outcome = outcome;
  input.relation = relation;
  input.confidence = confidence;
  // This tag is also what predict_outcomes seeds by, so lessons stored under any other tag never
  // start a prediction.
  input.task_tag = kAgentLessonTag;
  input.discovered_by = kAgentLessonSource;
  input.event_time = unix_now();
  // QV_TRY hands a failed write back to the caller as its Status.
  QV_TRY(store.record_decision_full(input));
  return ok_status();
}

std::vector<store::CausalEdge> search_agent_lessons(const store::CausalStore& store, std::string_view query,
                                                    const std::optional<std::string>& task_tag) {
  auto hits = retrieval::search_edges_bm25(store, task_tag, query, kSearchHits);
  // A failed search reads the same as no hits, so the episode simply sees an empty list.
  if (!hits.ok()) return {};
  return std::move(hits).value();
}

std::string agent_hit_lines(const std::vector<store::CausalEdge>& hits, HitStyle style) {
  std::string out;
  for (const auto& e : hits) {
    if (style == HitStyle::kConfidence) {
      // Each line starts with a line feed, so an empty hit list yields an empty string; a
      // confidence of 0.85 reaches format_whole as 85.0.
      out += fmt::format("\n- \"{}\" → \"{}\" (confidence {}%)", e.from_text, e.to_text,
                         format_whole(e.confidence * 100.0));
    } else {
      out += fmt::format("\n- \"{}\" → \"{}\" ({})", e.from_text, e.to_text, e.relation);
    }
  }
  return out;
}

Result<std::vector<hippocampus::ActivatedNode>> predict_outcomes(const store::CausalStore& store,
                                                                 std::string_view query) {
  // The graph is loaded from the store on every call, so a lesson stored earlier in the run
  // already takes part in the prediction.
  QV_ASSIGN(hippocampus::LoadedGraph loaded, hippocampus::load_activation_graph(store));
  const std::vector<std::uint32_t> seeds = loaded.graph.seed_nodes(query, std::string(kAgentLessonTag));
  // With no seed node there is nothing to spread from, so an empty list is returned instead of an
  // error.
  if (seeds.empty()) return std::vector<hippocampus::ActivatedNode>{};
  return loaded.graph.spread_activation(seeds, hippocampus::kForward, /*learn=*/false);
}

}  // namespace quorvane::cli::evals
