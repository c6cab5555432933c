// The columns of the live edges that the duplicate merge and the decay
// stage need, read without the edge texts. The rows are those of
// CausalStore::live_edges (live edges whose two chunks exist), in ascending
// id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::consolidate {

struct MergeRow {
  std::int64_t id = 0;
  std::string from_id;
  std::string to_id;
  std::string relation;
  double confidence = 0.0;
  std::int64_t event_time = 0;
};

struct DecayRow {
  std::int64_t id = 0;
  double confidence = 0.0;
  std::string discovered_by;
  std::int64_t discovered_at = 0;
  std::optional<std::int64_t> last_accessed_at;
};

// Errors: the store's ("Query failed: {}" for the query and its rows).
Result<std::vector<MergeRow>> read_merge_rows(const store::CausalStore& store);
Result<std::vector<DecayRow>> read_decay_rows(const store::CausalStore& store);

}  // namespace quorvane::consolidate
