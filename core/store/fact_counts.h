// Counts of fact rows: all of them (what a snapshot carries) and the live
// ones (the metrics gauge). Each takes its own pooled connection and runs
// one statement. Errors: the store's. Thread-safe as the store is.
#pragma once

#include <cstdint>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

Result<std::int64_t> count_all_facts(const CausalStore& store);
Result<std::int64_t> count_live_facts(const CausalStore& store);

}  // namespace quorvane::store
