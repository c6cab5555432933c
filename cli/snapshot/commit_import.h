// Importing commits into a store: each commit object is fetched, verified
// and its payload records merged with alignment (importer.h), oldest first.
// Clone fills a new database this way; pull applies the commits it lacks.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "cli/snapshot/importer.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

// Gives the text of the commit object of a name (a remote transport, or a
// snapshot directory's objects/). Called only with checked commit names.
using ObjectFetcher = std::function<Result<std::string>(const std::string& name)>;

// For each name in `names`, in order (callers pass the oldest first):
//  1. the name must be a commit name ("invalid commit hash: {}");
//  2. `fetch` gives the object's text; its error ends the import;
//  3. verify_commit_object (commit_object.h) checks it; its error ends it;
//  4. a format_version other than 1 ends it with "unsupported commit
//     format_version {}";
//  5. the payload is imported with import_jsonl: no task tag, no dry run,
//     with alignment; its error ends the import.
// Returns the four counters summed over all names; all zeros for an empty
// list, which fetches nothing. Commits imported before an error stay
// imported (imports write without an enclosing transaction). Each payload
// is held in memory once while it is imported. Runs on the calling thread.
Result<ImportStats> import_commit_snapshot(const store::CausalStore& store, const ObjectFetcher& fetch,
                                           std::span<const std::string> names);

// The fetcher of a local snapshot directory: reads dir/objects/<name>
// whole; a missing or unreadable file gives "commit {:.8} not found locally
// (pull first?)" with the OS error as cause.
ObjectFetcher local_object_fetcher(std::string dir);

}  // namespace quorvane::snapshot
