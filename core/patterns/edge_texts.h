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

#include "core/store/pattern_reads.h"
#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::patterns {

using EdgeText = store::EdgeTextRow;

// Errors: the store's ("Query failed: {}" for the query and its rows).
Result<std::vector<EdgeText>> read_edge_texts(const store::CausalStore& store);

}  // namespace quorvane::patterns
