// Writes of the memory operations that judge recorded lessons: flagging a
// lesson superseded by newer evidence, and logging the prediction a
// counterfactual comparison makes.
//
// Each call checks out a write connection of the store (GatedConn: under the
// pool's write gate) and writes in autocommit. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/util/error.h"

namespace quorvane::store {

class CausalStore;

// Sets superseded_by = `new_id` on edge `old_id` when it is live and not yet
// superseded; otherwise changes nothing. Errors are the store's.
Status mark_edge_superseded(const CausalStore& store, std::int64_t old_id, std::int64_t new_id);

// A prediction to check once one of its options is recorded.
struct PendingPredictionInput {
  std::string_view option_a;
  std::string_view option_b;
  std::optional<std::string_view> task_tag;
  std::string_view verdict;  // "prefer_a", "prefer_b" or "no_difference"
  std::string_view method;
  double confidence = 0;
};

// Inserts a pending prediction created now, without evidence; returns its
// id. Errors are the store's.
Result<std::int64_t> insert_pending_prediction(const CausalStore& store, const PendingPredictionInput& p);

}  // namespace quorvane::store
