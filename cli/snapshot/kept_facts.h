// Keeping the facts of a database that a checkout replaces, for commits whose
// payload carries no fact records (those written before snapshots carried
// facts, or of a store that held none): resetting to such a commit must not
// wipe facts the commit never described.
#pragma once

#include <cstdint>
#include <string>

#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

// Copies every fact row of the database file at `prior_db` (live and
// retired, with its id, superseded_by, embedding_model and stored vector)
// into `into`, whose agent_facts table must be empty, and indexes each fact
// for search as recording it would. Returns the number of facts copied.
//
// A file that is not a database, or has no agent_facts table, holds no
// facts: 0. Columns an older schema lacks are left NULL. The copy runs in
// one transaction on one pooled connection of `into`, with `prior_db`
// attached read-only for the call. Errors: the store's (checkout, attach,
// a failed statement); nothing is copied then.
Result<std::uint64_t> keep_facts_of(const store::CausalStore& into, const std::string& prior_db);

}  // namespace quorvane::snapshot
