/*
 * Fast-forward pull. Walks the remote chain from its head down to the local head, collecting
 * newest first, and reverses the list to oldest first. If the walk ends without meeting the local
 * head, the histories diverged and nothing is stored. Otherwise the missing objects are fetched,
 * the database is backed up, the commits are imported and the local head moves. The steps run in
 * this order so that nothing is imported without a backup, and the head moves only after a
 * successful import.
 */
#include "cli/sync_client/pull.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/lib/print.h"
#include "cli/snapshot/backup.h"
#include "cli/snapshot/commit_import.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_payload.h"
#include "cli/sync_client/remote.h"
#include "cli/sync_client/transport.h"
#include "core/memory/open_memory.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {
namespace {

}  // namespace

Status pull_from_remote(const std::string& db_path, const std::optional<std::string>& remote_arg) {
  const std::string dir = snapshot::snapshot_state_dir(db_path);
  QV_TRY(snapshot::snapshot_state_init(dir));
  QV_ASSIGN(const Remote remote, resolve_remote(dir, remote_arg));
  // Succeeds for an http remote; a local remote must be an existing directory.
  QV_TRY(require_local_remote_dir(remote));
  QV_ASSIGN(const std::optional<std::string> remote_head, remote_get_ref(remote));
  if (!remote_head) {
    cli::print_stdout("nothing to pull (remote is empty)\n");
    return {};
  }
  QV_ASSIGN(const std::optional<std::string> local, snapshot::read_head(dir));

  // The remote commits above the local head, newest first.
  std::vector<std::string> walk_list;
  // With no local head nothing can diverge: the whole remote chain is new.
  bool found = !local.has_value();
  snapshot::HistoryWalk walk(*remote_head, remote_commit_reader(remote));
  for (;;) {
    // The next name is peeked before next() reads it, so the local head itself is never read or
    // imported. Example: remote D→C→B→A with local head B collects D and C, stops at B, and
    // imports C then D.
    const std::optional<std::string>& upcoming = walk.upcoming();
    if (!upcoming) break;
    if (local && *upcoming == *local) {
      found = true;
      break;
    }
    QV_ASSIGN(const std::optional<snapshot::HistoryEntry> entry, walk.next());
    if (!entry) break;
    walk_list.push_back(entry->name);
  }
  std::reverse(walk_list.begin(), walk_list.end());
  // A remote head equal to the local head meets the local head on the first step and leaves the
  // list empty.
  if (walk_list.empty()) {
    cli::print_stdout("already up to date\n");
    return {};
  }
  // Here the walk reached the end of the chain without meeting the local head, so the count in the
  // message is the whole remote chain. This check comes before any object is fetched.
  if (!found) {
    return Error(fmt::format(
        "histories diverged: local HEAD {} is not on the remote's chain (remote has {} commit(s) you lack). No "
        "merge in MVP — pull is fast-forward only. Clone the remote into a fresh --db if you want its state (your "
        "uncommitted records can be re-imported from a backup or export).",
        snapshot::short_name(*local), walk_list.size()));
  }
  QV_TRY(fetch_missing_objects(remote, dir, walk_list));
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));

  // The import rewrites the database; without a copy of what it holds now,
  // the pull does not go on.
  const std::string backup = fmt::format("{}/pre-pull-{}.db", snapshot::backups_dir(dir), unix_now());
  if (Status saved = snapshot::backup_database(store, db_path, backup); !saved.ok()) {
    // The backup's error is kept as the cause, and nothing has been imported yet.
    return Error::wrap("pre-pull backup failed", saved.error());
  }
  QV_ASSIGN(const snapshot::ImportStats stats,
            snapshot::import_commit_snapshot(store, remote_object_fetcher(remote), walk_list));
  QV_ASSIGN(const snapshot::Counts counts, snapshot::snapshot_counts(store));
  QV_ASSIGN(const std::uint64_t facts, snapshot::snapshot_fact_count(store));
  // The head moves last, only after the import and the counts succeeded.
  QV_TRY(snapshot::update_head(dir, *remote_head));

  std::string report = fmt::format(
      "pulled {} commit(s) → working tree updated (edges {}, meta_edges {}, chunks {})\n", walk_list.size(),
      counts.edges, counts.meta_edges, counts.chunks);
  if (facts != 0) report += fmt::format("  facts {}\n", facts);
  report += fmt::format("  imported {} · aligned {} · skipped_duplicate {} · skipped_invalid {}\n", stats.imported,
                        stats.aligned, stats.skipped_duplicate, stats.skipped_invalid);
  report += fmt::format("  pre-pull backup: {}\n", lossy_utf8(backup));
  // Printed only when there was a local head, that is, when local records could predate the pull.
  if (local) report += "  local-only uncommitted records (if any) are preserved; commit to snapshot them\n";
  cli::print_stdout(report);
  return {};
}

}  // namespace quorvane::sync_client
