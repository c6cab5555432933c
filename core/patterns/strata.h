// Strata of a group of similar decisions: the task tags the group spans and
// whether each saw a success or a failure. A group seen in one stratum only
// is confounded (its pattern may just be the task); a group whose outcome
// flips between strata shows a reversal. Plain values; pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/polarity.h"

namespace quorvane::patterns {

struct StratumOutcomes {
  bool succeeded = false;
  bool failed = false;
};

// Stratum name -> outcomes, names in ascending byte order.
using Strata = std::map<std::string, StratumOutcomes>;

// The stratum name of an edge: its task tag, or "untagged".
std::string stratum_name(const std::optional<std::string>& task_tag);

// Creates the edge's stratum when absent, then notes its outcome: positive
// sets `succeeded`, negative sets `failed`, anything else only creates it.
void record_stratum(Strata& strata, const std::optional<std::string>& task_tag, store::Polarity outcome);

struct StrataInfo {
  std::vector<std::string> strata;  // ascending byte order
  bool confounded = false;          // fewer than two strata
  bool simpson = false;             // two or more strata, one only succeeded, one failed
};

StrataInfo strata_info(const Strata& strata);

}  // namespace quorvane::patterns
