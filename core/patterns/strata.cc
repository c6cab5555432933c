/*
 * Groups decisions by task tag into strata. record_stratum accumulates success and failure flags
 * per stratum name, and strata_info lists the names and reads confounding and reversal from those
 * flags.
 */
#include "core/patterns/strata.h"

namespace quorvane::patterns {

std::string stratum_name(const std::optional<std::string>& task_tag) { return task_tag ? *task_tag : "untagged"; }

void record_stratum(Strata& strata, const std::optional<std::string>& task_tag, store::Polarity outcome) {
  StratumOutcomes& s = strata[stratum_name(task_tag)];
  if (outcome == store::Polarity::kPositive) s.succeeded = true;
  if (outcome == store::Polarity::kNegative) s.failed = true;
}

StrataInfo strata_info(const Strata& strata) {
  StrataInfo info;
  bool only_succeeded = false;
  bool any_failed = false;
  for (const auto& [name, outcomes] : strata) {
    info.strata.push_back(name);
    // Example: a succeeded only and b failed gives only_succeeded and any_failed both true, so
    // simpson holds.
    only_succeeded = only_succeeded || (outcomes.succeeded && !outcomes.failed);
    any_failed = any_failed || outcomes.failed;
  }
  // An empty map also counts as confounded.
  info.confounded = info.strata.size() < 2;
  info.simpson = info.strata.size() >= 2 && only_succeeded && any_failed;
  return info;
}

}  // namespace quorvane::patterns
