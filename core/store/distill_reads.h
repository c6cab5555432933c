// The session-log reads of distillation: the first-turn vectors of the
// distilled sessions, and when a logged session began.
//
// Each function reads on the connection it is given. A Connection is used by
// one thread at a time; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/store/sqlite/sqlite.h"
#include "core/util/error.h"

namespace quorvane::store {

struct SessionVector {
  std::int64_t session_id = 0;
  std::vector<float> vector;
};

// The first-turn vectors of the distilled sessions (one per session, at most
// `limit`); a vector that does not decode is left out. Errors: "Query
// failed: {}" for the rows, the database layer's when the statement cannot
// be prepared.
Result<std::vector<SessionVector>> distilled_first_turn_vectors(Connection& conn, std::int64_t limit);

// The earliest event time of the session's logged turns; nullopt when it has
// none. Errors are the database layer's.
Result<std::optional<std::int64_t>> session_first_event_time(Connection& conn, std::int64_t session_id);

}  // namespace quorvane::store
