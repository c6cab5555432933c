// Inputs and result of recording one decision with its outcome, and the
// context fingerprint that pairs decisions taken in the same world state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::store {

// What the caller reports: a decision, what came of it, and how they relate.
// Views are borrowed for the duration of the call only.
struct DecisionInput {
  std::string_view decision;
  std::string_view outcome;
  // "caused", "enabled", "prevented", "no_effect" or "co_occurrence".
  std::string_view relation = "caused";
  // Refused when not finite; stored clamped into [0, 1].
  double confidence = 0.5;
  std::optional<std::string_view> task_tag;
  std::string_view discovered_by = "llm_inferred";
  std::int64_t event_time = 0;  // Unix seconds
  // "positive", "negative", "mixed" or "neutral"; stored as given.
  std::optional<std::string_view> outcome_polarity;
  // Free description of the world state the decision was taken in.
  std::optional<std::string_view> context;
  // Edges that influenced this decision; unknown ids are dropped.
  std::optional<std::span<const std::int64_t>> influenced_by;
};

struct RecordedDecision {
  std::string decision_id;  // the decision chunk: new, or an older one with the same text
  std::int64_t edge_id = 0;
};

// Lower-cases (Unicode), splits on runs of white space and joins the pieces
// with one blank.
std::string normalize_context_text(std::string_view text);

// normalize(task tag or "") + U+001F + normalize(context).
std::string context_fingerprint(std::optional<std::string_view> task_tag, std::string_view context);

}  // namespace quorvane::store
