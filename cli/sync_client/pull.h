// Pull: imports the commits of a remote that the local side lacks, oldest
// first, only when the local head lies on the remote's chain (a
// fast-forward), after a backup of the database. Blocking; prints its
// report on stdout.
#pragma once

#include <optional>
#include <string>

#include "core/util/error.h"

namespace quorvane::sync_client {

// Pulls into the database at `db_path` (bytes used as they are) from
// `remote_arg` (as push_to_remote; "origin" when none).
//
// Steps: creates the snapshot directory's objects/, refs/heads/, backups/;
// resolves the remote; a local remote's directory must exist ("remote
// directory not found: {}"); reads the remote head ("nothing to pull (remote
// is empty)\n" when none); walks the remote chain down to the local head,
// verifying each commit ("history cycle at {:.8}" on a repeated name); "already
// up to date\n" when there is nothing above the local head; "histories
// diverged: ..." when the local head is not on the remote's chain (nothing
// stored); stores the missing objects, verified; opens the database; backs
// it up to backups/pre-pull-{unix seconds}.db — a failed backup ends the
// pull with "pre-pull backup failed" (its error as cause) before anything is
// imported; imports the commits with alignment; moves the local head.
//
// Report: "pulled {n} commit(s) → working tree updated (edges {}, meta_edges
// {}, chunks {})", "  facts {}" when the database holds any, the four import
// counters (fact records counted with the edges), "  pre-pull backup: {path}",
// and, when there was a local head, the line on preserved local records.
Status pull_from_remote(const std::string& db_path, const std::optional<std::string>& remote_arg);

}  // namespace quorvane::sync_client
