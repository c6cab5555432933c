// The memory a bench-agent run works with: a private in-memory store (never
// the user's database) and the few things an episode does with it: store a
// lesson, search lessons by BM25, predict outcomes over the activation
// graph, and show hits. Calls run on the caller's thread; the store is
// owned by one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hippocampus/graph.h"
#include "core/store/records.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::cli::evals {

// Task tag and provenance of every lesson a run stores.
inline constexpr std::string_view kAgentLessonTag = "agent-bench";
inline constexpr std::string_view kAgentLessonSource = "llm_inferred";

// Stores decision -> outcome with `relation` and `confidence`, tagged
// "agent-bench", provenance "llm_inferred", event time now. Returns the
// store's error.
Status store_agent_lesson(const store::CausalStore& store, std::string_view decision, std::string_view outcome,
                          std::string_view relation, double confidence);

// Up to 3 live lessons by BM25 match of `query` (of `task_tag` when given);
// none when the search fails.
std::vector<store::CausalEdge> search_agent_lessons(const store::CausalStore& store, std::string_view query,
                                                    const std::optional<std::string>& task_tag);

// How hits are shown: with their confidence (conditions A/B) or with their
// relation (C/D).
enum class HitStyle { kConfidence, kRelation };

// One line per hit, each beginning with a line feed:
// `- "{decision}" → "{outcome}" (confidence {}%)` or `... ({relation})`.
std::string agent_hit_lines(const std::vector<store::CausalEdge>& hits, HitStyle style);

// The forward prediction for `query`: loads the store's activation graph,
// seeds it with the "agent-bench" nodes whose text contains the query and
// spreads forward without learning. Returns the activated nodes, strongest
// first (none when nothing is seeded), or the error of loading the graph.
Result<std::vector<hippocampus::ActivatedNode>> predict_outcomes(const store::CausalStore& store,
                                                                 std::string_view query);

}  // namespace quorvane::cli::evals
