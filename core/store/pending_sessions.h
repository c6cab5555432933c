// Reads of the batch and recurrence distillation modes over session_logs:
// the sessions still waiting to be distilled, a page at a time, the
// embedding of a session's first turn, and whether a session was distilled.
//
// Every function checks out a connection of `store` for its own statement
// (no transaction across calls). Errors are the database layer's, except
// where said otherwise. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

// A session waiting to be distilled, keyed by the time of its earliest turn.
struct PendingSession {
  std::int64_t first_time = 0;
  std::int64_t session_id = 0;
};

// Up to `page_size` sessions with a turn not yet distilled, by (earliest
// turn time, session id), after the key `after` (the last session of the
// previous page) when given. A row that cannot be read gives "Query failed:
// ..." around the database error.
Result<std::vector<PendingSession>> pending_sessions_page(const CausalStore& store, std::int64_t page_size,
                                                          const std::optional<PendingSession>& after);

// The stored embedding of turn 0 of session `session_id`; nullopt when the
// turn is missing or has none. A blob that is no embedding is an error.
Result<std::optional<std::vector<float>>> first_turn_embedding(const CausalStore& store, std::int64_t session_id);

// Whether any turn of session `session_id` was distilled.
Result<bool> session_was_distilled(const CausalStore& store, std::int64_t session_id);

}  // namespace quorvane::store
