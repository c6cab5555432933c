// Push: uploads the local commits a remote lacks, oldest first, then moves
// the remote's head, only when the remote's head lies on the local chain
// (a fast-forward). Blocking; prints its report on stdout.
#pragma once

#include <optional>
#include <string>

#include "core/util/error.h"

namespace quorvane::sync_client {

// Pushes the history of the database at `db_path` (its snapshot directory
// "<db_path>.qv"; the path's bytes are used as they are) to `remote_arg`: a
// configured remote name, an http(s) URL, a "file://" URL or a path; the
// remote "origin" when none is given.
//
// Reports on stdout: "nothing to push (no commits)\n", "everything
// up-to-date\n", or "pushed {n} commit(s) → {label}\n". Errors, in the
// order met: the errors of resolve_remote; of reading the local head; of
// remote_get_ref; of the walk down the local chain (read_local_commit,
// "history cycle at {:.8}"); "remote has commit(s) you don't (remote HEAD
// {:.8}) — pull first (fast-forward check)" when the remote's head is not
// on the local chain (nothing is uploaded then); "local object {:.8}
// missing (corrupt .qv?)" with the OS error; the transport's upload errors
// ("PUT object → HTTP {}: {}", "sync server unreachable", ...). The head
// moves only after every object is stored.
Status push_to_remote(const std::string& db_path, const std::optional<std::string>& remote_arg);

}  // namespace quorvane::sync_client
