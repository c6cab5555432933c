// MemoryEngine::prediction_report: the calibration dashboard over the
// prediction ledger.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/memory/bridge.h"
#include "core/memory/engine.h"

namespace quorvane::memory {
namespace {

// The number of rows asked of pending_predictions for the report's tail.
constexpr std::int64_t kPendingListed = 5;
// The most characters of each option text that a pending line shows.
constexpr std::size_t kOptionEchoChars = 40;

// "   {label}={key}: {correct}/{decidable} correct ({ambiguous} ambiguous)\n"
// for every group, keys in byte order so the report reads the same each time.
void append_groups(std::string& out, std::string_view label,
                   const std::unordered_map<std::string, store::PredictionCounts>& groups) {
  std::vector<std::pair<std::string_view, const store::PredictionCounts*>> sorted;
  sorted.reserve(groups.size());
  for (const auto& [key, counts] : groups) sorted.emplace_back(key, &counts);
  // Pairs compare by key first; map keys are unique, so the pointers never decide the order.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [key, counts] : sorted) {
    // The decidable count is total minus unresolvable: correct 3, total 5, unresolvable 1 prints
    // "3/4 correct (1 ambiguous)".
    out += fmt::format("   {}={}: {}/{} correct ({} ambiguous)\n", label, key, counts->correct,
                       counts->total - counts->unresolvable, counts->unresolvable);
  }
}

}  // namespace

std::string MemoryEngine::prediction_report(const PredictionReportRequest&) {
  auto stats = store_.prediction_stats();
  // If the stats query fails, no partial report is given.
  if (!stats.ok()) return "❌ Prediction report failed";
  const std::int64_t resolved = stats->total;
  const std::int64_t pending = stats->pending;
  if (resolved == 0 && pending == 0) {
    return "📐 Prediction ledger is empty — counterfactual_query logs a prediction every time it issues a verdict; "
           "predictions resolve automatically when either option is later recorded.";
  }

  std::string out = fmt::format("📐 Prediction ledger: {} resolved / {} pending\n", resolved, pending);
  if (resolved > 0) {
    const std::int64_t ambiguous = stats->unresolvable;
    const std::int64_t decidable = resolved - ambiguous;
    // Guards the division: if both resolved predictions are ambiguous, decidable is 0, the
    // percentage shows 0 and a note is added.
    const bool judged = decidable >= 1;
    // With 2 correct of 3 decidable this gives 66.67, which "{:.0f}" prints as 67%.
    const double percent = judged ? static_cast<double>(stats->correct) / static_cast<double>(decidable) * 100.0 : 0.0;
    out += fmt::format("   accuracy {}/{} ({:.0f}%{}), {} ambiguous excluded\n", stats->correct, decidable, percent,
                       judged ? "" : ", no judged predictions yet", ambiguous);
  }
  append_groups(out, "method", stats->by_method);
  append_groups(out, "task_tag", stats->by_task_tag);

  // The newest pending predictions; a failure here leaves the list out.
  auto rows = store_.pending_predictions(kPendingListed);
  // If the pending list cannot be read, the summary and groups are still returned.
  if (!rows.ok()) return out;
  for (const store::PendingPredictionRow& row : *rows) {
    // An empty task_tag prints as "(none)".
    out += fmt::format("   pending #{} \"{}\" vs \"{}\" ({}, {})\n", row.id, truncate_chars(row.option_a, kOptionEchoChars),
                       truncate_chars(row.option_b, kOptionEchoChars), row.task_tag.empty() ? "(none)" : row.task_tag,
                       row.method);
  }
  return out;
}

}  // namespace quorvane::memory
