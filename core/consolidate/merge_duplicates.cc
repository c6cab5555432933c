/*
 * Finds live edges that repeat the same (from_id, to_id, relation), keeps one per group and closes
 * the rest: the rows are read and grouped in a map, the losing ids are gathered, then closed as
 * one sorted batch.
 */
#include "core/consolidate/merge_duplicates.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/store/consolidation_rows.h"

namespace quorvane::consolidate {

using store::MergeRow;

Result<std::uint64_t> merge_duplicate_edges(const store::CausalStore& store, bool dry_run, std::int64_t now) {
  std::vector<std::int64_t> to_close;
  {
    QV_ASSIGN(std::vector<MergeRow> edges, store::read_merge_rows(store));
    // The keys are string_views into `edges`, valid only inside this block; to_close holds plain
    // ids so the rows can be freed before writing.
    std::map<std::tuple<std::string_view, std::string_view, std::string_view>, std::vector<const MergeRow*>> groups;
    for (const MergeRow& e : edges) groups[{e.from_id, e.to_id, e.relation}].push_back(&e);
    for (auto& [key, group] : groups) {
      if (group.size() < 2) continue;
      // min_element with greater-than comparisons picks the maximum: of 0.8 at time 5, 0.8 at time
      // 9 and 0.6, the 0.8 edge at time 9 stays.
      const auto best = std::min_element(group.begin(), group.end(), [](const auto* a, const auto* b) {
        if (a->confidence != b->confidence) return a->confidence > b->confidence;
        if (a->event_time != b->event_time) return a->event_time > b->event_time;
        return a->id > b->id;
      });
      for (const MergeRow* e : group) {
        if (e != *best) to_close.push_back(e->id);
      }
    }
  }
  if (dry_run) return static_cast<std::uint64_t>(to_close.size());
  std::sort(to_close.begin(), to_close.end());
  QV_ASSIGN(store::RowWriteOutcome outcome, store::close_live_edges(store, to_close, now));
  // Returns the number of closes the store reports as succeeded, not the number of ids passed in.
  return outcome.succeeded;
}

}  // namespace quorvane::consolidate
