// Making a commit: the store's current content becomes a commit object in
// the snapshot directory and the branch head moves to it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/snapshot/commit_object.h"
#include "cli/snapshot/log_format.h"
#include "core/util/error.h"

namespace quorvane::store {
class CausalStore;
}

namespace quorvane::snapshot {

struct CommitOutcome {
  // True when the payload's name equals the branch head: nothing was written.
  bool unchanged = false;
  CommitMeta meta;      // the commit written (its hash also when unchanged)
  CountDeltas deltas;   // against the parent, or the counts for a first commit
};

// The agent id written into commits: $QUORVANE_AGENT_ID when it is set and
// valid UTF-8 (as it stands, possibly empty), else "local".
std::string commit_agent_id();

// Commits `store` into the snapshot directory `dir` (whose subdirectories
// exist) with `message`, `created_at` and `agent_id`:
//  1. the payload (snapshot_payload.h) and its name;
//  2. the branch head (refs.h); when it names this payload, returns
//     unchanged without writing;
//  3. writes the object (parent = the head), then moves the head;
//  4. reads the parent to compute the deltas.
// Errors: the exporter's; the head's ("corrupt ref refs/heads/main", ...);
// the write errors; and in step 4 the parent's read error, returned after
// the new commit and the moved head are already in place. The payload is
// held in memory once (plus the exporter's own working set); the object is
// hashed and written from it without joining it into one text.
Result<CommitOutcome> make_commit(const store::CausalStore& store, const std::string& dir, const std::string& message,
                                  std::uint64_t created_at, const std::string& agent_id);

}  // namespace quorvane::snapshot
