// Clone: builds a new database from the whole history of a remote and
// records that remote as "origin". Blocking; prints its report on stdout.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "core/util/error.h"

namespace quorvane::sync_client {

// Clones `source` (an http(s) URL, a remote name configured in the new
// snapshot directory's config.json, or a path) into a new database at
// `db_path` (bytes used as they are).
//
// Refuses a path where anything exists ("refusing to clone over existing DB
// {}") before creating anything; creates the parent directories and the
// snapshot directory; a local source must be an existing directory
// ("remote directory not found: {}"); "nothing to clone (remote is empty):
// {label}"; walks the remote chain from its head, verifying each commit
// ("history cycle at {:.8}" on a repeated name); stores every object
// (verified), imports every commit oldest first with alignment (facts
// included), sets the head and records "origin" ({"url", "token"}: a local
// source as "file://" followed by its absolute path, token null; an http
// source with its base URL and the token it was resolved with). A failure
// removes what the clone created (database files, snapshot directory,
// parent directories).
// The report names the facts of the new database ("  facts {}") when it
// holds any.
Status clone_from_source(const std::string& db_path, const std::string& source);

// Up to three (decision text, outcome text) pairs of the newest valid edges
// (discovered_at, then id, both descending). Error: the store's SQL error.
Result<std::vector<std::pair<std::string, std::string>>> recent_lessons_summary(const store::CausalStore& store);

}  // namespace quorvane::sync_client
