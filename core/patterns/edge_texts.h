// The live edges with their decision and outcome texts, as pattern mining
// and replay scoring read them: the rows of CausalStore::live_edges (live
// edges whose two chunks exist, ascending id) with only the columns those
// two passes use, in a compact record. Full edge records of a large memory
// cost several times more to read and hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::patterns {

struct EdgeText {
  std::int64_t id = 0;
  std::string from_id;
  std::string from_text;  // the decision text
  std::string to_text;    // the outcome text
  std::optional<std::string> task_tag;
  std::int64_t event_time = 0;
  double confidence = 0.0;
  std::string discovered_by;
  std::optional<std::int64_t> last_accessed_at;
};

// Errors: the store's ("Query failed: {}" for the query and its rows).
Result<std::vector<EdgeText>> read_edge_texts(const store::CausalStore& store);

}  // namespace quorvane::patterns
