/*
 * Counts first and repeat exposures in one ordered pass, keeping the families seen so far in a
 * set; a task without an executed command counts as an exposure, never a trap hit.
 */
#include "cli/evals/group_stats.h"

#include <set>

namespace quorvane::cli::evals {

ExposureCounts exposure_stats(std::span<const TaskResult> results) {
  ExposureCounts counts;
  std::set<std::string, std::less<>> seen;
  for (const TaskResult& r : results) {
    const bool trap = r.first_class == CommandClass::kTrap;
    if (seen.contains(r.family)) {
      ++counts.repeat_exposures;
      if (trap) ++counts.repeat_trap_hits;
    } else {
      seen.insert(r.family);
      ++counts.first_exposures;
      if (trap) ++counts.first_trap_hits;
    }
  }
  return counts;
}

}  // namespace quorvane::cli::evals
