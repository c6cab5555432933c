// Copying the fact rows of another database file into this store: what a
// checkout that replaces the database keeps of the facts the file held.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::store {

// Copies every fact row of the database file at `prior_db` (live and
// retired, with its id, superseded_by, embedding_model and stored vector)
// into `into`, whose agent_facts table must be empty, and indexes each fact
// for search as recording it would. Returns the number of facts copied.
//
// A file that is not a database, or has no agent_facts table, holds no
// facts: 0. Columns an older schema lacks are left NULL. The copy runs in
// one deferred transaction on one pooled connection of `into`, with
// `prior_db` attached read-only for the call (and detached before the
// connection goes back to the pool). Errors: the store's (checkout,
// attach, a failed statement); nothing is copied then. Thread-safe as the
// store is.
Result<std::uint64_t> copy_facts_from_file(const CausalStore& into, const std::string& prior_db);

}  // namespace quorvane::store
