// The newest lessons of a store, as a summary of what it holds: the
// (decision text, outcome text) of the three most recently discovered live
// edges whose two chunks exist, newest first (ties: the higher id first).
// Takes its own pooled connection and runs one statement. Errors: the
// store's. Thread-safe as the store is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

Result<std::vector<std::pair<std::string, std::string>>> newest_live_lessons(const CausalStore& store);

}  // namespace quorvane::store
