/*
 * Fast-forward push. Walks the local chain from the local head down to the remote's head,
 * collecting newest first, and refuses when the chain ends without meeting a remote head that
 * exists. It uploads the collected objects oldest first, then moves the remote's head, so the
 * remote head never names a commit whose object was not stored.
 */
#include "cli/sync_client/push.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "cli/lib/print.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/commit_object.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/sync_client/remote.h"
#include "cli/sync_client/transport.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {
namespace {

}  // namespace

Status push_to_remote(const std::string& db_path, const std::optional<std::string>& remote_arg) {
  const std::string dir = snapshot::snapshot_state_dir(db_path);
  QV_ASSIGN(const Remote remote, resolve_remote(dir, remote_arg));
  QV_ASSIGN(const std::optional<std::string> local, snapshot::read_head(dir));
  if (!local) {
    cli::print_stdout("nothing to push (no commits)\n");
    return {};
  }
  QV_ASSIGN(const std::optional<std::string> remote_head, remote_get_ref(remote));

  // The local commits above the remote's head, newest first.
  std::vector<std::string> walk_list;
  snapshot::HistoryWalk walk(*local, snapshot::local_commit_reader(dir));
  for (;;) {
    const std::optional<std::string>& upcoming = walk.upcoming();
    // The end of the local chain was reached. That is fine only for an empty remote, whose every
    // commit is then pushed; otherwise the remote head is not an ancestor, and nothing has been
    // uploaded yet.
    if (!upcoming) {
      if (remote_head) {
        return Error(fmt::format("remote has commit(s) you don't (remote HEAD {}) — pull first (fast-forward check)",
                                 snapshot::short_name(*remote_head)));
      }
      break;
    }
    // The remote's head is already there, so it is neither read nor uploaded.
    if (remote_head && *upcoming == *remote_head) break;
    QV_ASSIGN(const std::optional<snapshot::HistoryEntry> entry, walk.next());
    if (!entry) break;
    walk_list.push_back(entry->name);
  }
  // The local head equals the remote head.
  if (walk_list.empty()) {
    cli::print_stdout("everything up-to-date\n");
    return {};
  }
  // Reverse iteration uploads oldest first, so an upload that fails midway has stored only older
  // commits.
  for (auto it = walk_list.rbegin(); it != walk_list.rend(); ++it) {
    auto text = snapshot::read_object_file(dir, *it);
    if (!text.ok()) {
      return Error::wrap(fmt::format("local object {} missing (corrupt .qv?)", snapshot::short_name(*it)),
                         text.error());
    }
    QV_TRY(remote_put_object(remote, *it, *text));
  }
  // Reached only after every object was stored.
  QV_TRY(remote_put_ref(remote, *local));
  cli::print_stdout(fmt::format("pushed {} commit(s) → {}\n", walk_list.size(), lossy_utf8(remote_label(remote))));
  return {};
}

}  // namespace quorvane::sync_client
