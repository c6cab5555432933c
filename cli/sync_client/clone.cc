/*
 * Builds a new database from the whole history of a remote, and undoes its own file creation when
 * any step fails. clone_from_source refuses an existing path, then lets CloneLeftovers note which
 * paths are still absent before anything is created, and runs clone_into. clone_into resolves the
 * source, walks the remote chain from its head, reverses it to oldest first, fetches the missing
 * objects, imports them, and only then moves the head and records "origin". On failure the caller
 * removes exactly the noted paths, so files that already existed are never touched.
 */
#include "cli/sync_client/clone.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/lib/print.h"
#include "cli/snapshot/commit_import.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_payload.h"
#include "cli/sync_client/remote.h"
#include "cli/sync_client/remote_config.h"
#include "cli/sync_client/transport.h"
#include "core/memory/open_memory.h"
#include "core/store/recent_lessons.h"
#include "core/util/utf8.h"

namespace quorvane::sync_client {
namespace {

namespace fs = std::filesystem;

Result<Remote> resolve_source(const RemoteConfig& config, const std::string& source) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    return normalize_remote_url(source, remote_token());
  }
  if (auto entry = find_remote(config, source)) {
    // A stored empty token counts as none, so the environment's applies.
    std::optional<std::string> token = entry->token;
    // Unlike resolve_remote, an empty stored token is dropped here, so normalize_remote_url falls
    // back to remote_token().
    if (token && token->empty()) token.reset();
    return normalize_remote_url(entry->url, token);
  }
  // A path source never carries a token.
  if (is_path_like(source)) return normalize_remote_url(source, std::nullopt);
  // On a second machine the agent is registered already: registering it
  // again would replace the token the first machine pushes with.
  return Error(fmt::format(
      "'{}' is neither a path/URL nor a registered agent — run `cloud register {} <server-url>` first (on another "
      "machine than the one that registered it, clone the agent's space instead: `quorvane clone "
      "<server-url>/agents/{} --db <path>` with the agent's token in QUORVANE_HTTP_AUTH_TOKEN; registering again "
      "would replace the token the first machine uses)",
      source, source, source));
}

// The directories above `db_path` that do not exist yet, deepest first.
std::vector<fs::path> missing_parents(const std::string& db_path) {
  // Climbs from the parent of `db_path` while the directory is absent. symlink_status makes a
  // dangling symlink count as present. Example: "a/b/c.db" with only "a" present gives {"a/b"};
  // for "c.db" the parent is empty and nothing is returned.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::path dir = fs::path(db_path).parent_path(); !dir.empty() && !fs::exists(fs::symlink_status(dir, ec));
       dir = dir.parent_path()) {
    out.push_back(dir);
    // At a root, parent_path() equals the path itself, so the loop would never end without this
    // break.
    if (dir == dir.parent_path()) break;
  }
  return out;
}

// What a clone into `db_path` may create that is not there yet: the database
// file with its SQLite companions, the snapshot directory and the missing
// parent directories. remove() takes away those that a failed clone left.
class CloneLeftovers {
 public:
  // Must be built before anything is created: only paths absent at this moment are noted. The
  // suffixes cover SQLite's WAL, shared-memory and rollback-journal companions.
  explicit CloneLeftovers(const std::string& db_path) : parents_(missing_parents(db_path)) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string file = db_path + suffix;
      if (!fs::exists(fs::symlink_status(file, ec))) files_.push_back(file);
    }
    const std::string dir = snapshot::snapshot_state_dir(db_path);
    if (!fs::exists(fs::symlink_status(dir, ec))) snapshot_dir_ = dir;
  }

  // Errors are ignored so that removal always goes on to the next path. Parents are removed
  // deepest first, and fs::remove leaves a directory that is not empty, so a parent that gained
  // other content stays.
  void remove() const {
    std::error_code ec;
    for (const std::string& file : files_) fs::remove(file, ec);
    if (!snapshot_dir_.empty()) fs::remove_all(snapshot_dir_, ec);
    for (const fs::path& dir : parents_) fs::remove(dir, ec);  // only while empty
  }

 private:
  std::vector<fs::path> parents_;
  std::vector<std::string> files_;
  std::string snapshot_dir_;
};

// Declared here so clone_from_source can call it before its definition below.
Status clone_into(const std::string& db_path, const std::string& source);

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> recent_lessons_summary(const store::CausalStore& store) {
  return store::newest_live_lessons(store);
}

Status clone_from_source(const std::string& db_path, const std::string& source) {
  std::error_code ec;
  // symlink_status makes even a dangling symlink at `db_path` block the clone.
  if (fs::exists(fs::symlink_status(db_path, ec))) {
    return Error(fmt::format("refusing to clone over existing DB {}", lossy_utf8(db_path)));
  }
  // A failed clone leaves nothing behind, so the same command can run again.
  const CloneLeftovers leftovers(db_path);
  Status cloned = clone_into(db_path, source);
  // Leftovers are removed only on failure; a successful clone keeps everything it created.
  if (!cloned.ok()) leftovers.remove();
  return cloned;
}

namespace {

Status clone_into(const std::string& db_path, const std::string& source) {
  // The parent directories and the snapshot directory come first, because the remote config is
  // read from that directory.
  QV_TRY(memory::create_db_parent(db_path));
  const std::string dir = snapshot::snapshot_state_dir(db_path);
  QV_TRY(snapshot::snapshot_state_init(dir));
  QV_ASSIGN(const RemoteConfig config, load_remote_config(dir));
  QV_ASSIGN(Remote remote, resolve_source(config, source));
  if (!remote.is_http()) {
    QV_TRY(require_local_remote_dir(remote));
    // Stored absolute, so the "origin" recorded below names the same directory from any working
    // directory.
    QV_ASSIGN(remote.path, absolute_local_path(remote.path));
  }
  const std::string label = lossy_utf8(remote_label(remote));
  QV_ASSIGN(const std::optional<std::string> head, remote_get_ref(remote));
  if (!head) return Error(fmt::format("nothing to clone (remote is empty): {}", label));
  // The database is opened only once the remote is known to have a head.
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));

  std::vector<std::string> chain;
  snapshot::HistoryWalk walk(*head, remote_commit_reader(remote));
  for (;;) {
    QV_ASSIGN(const std::optional<snapshot::HistoryEntry> entry, walk.next());
    if (!entry) break;
    chain.push_back(entry->name);
  }
  // The walk yields newest first. Example: head C with parent B and grandparent A gives C, B, A,
  // reversed to A, B, C for the import.
  std::reverse(chain.begin(), chain.end());
  QV_TRY(fetch_missing_objects(remote, dir, chain));
  QV_ASSIGN(const snapshot::ImportStats stats,
            snapshot::import_commit_snapshot(store, remote_object_fetcher(remote), chain));
  QV_ASSIGN(const snapshot::Counts counts, snapshot::snapshot_counts(store));
  QV_ASSIGN(const std::uint64_t facts, snapshot::snapshot_fact_count(store));
  // The head moves only after the import succeeded.
  QV_TRY(snapshot::update_head(dir, *head));

  // The config is read again from disk, and "origin" replaces any entry of that name whole. The
  // "token" member is always written: the token the http source was resolved with, or null for a
  // local source.
  QV_ASSIGN(RemoteConfig latest, load_remote_config(dir));
  if (remote.is_http()) {
    QV_TRY(set_remote(latest, "origin", remote.base_url, /*token_member=*/true, remote.token));
  } else {
    QV_TRY(set_remote(latest, "origin", "file://" + remote.path, /*token_member=*/true, std::nullopt));
  }
  QV_TRY(save_remote_config(dir, latest));

  // The head commit is read again only for the agent id that the report names.
  QV_ASSIGN(const snapshot::VerifiedCommit head_commit, remote_read_commit(remote, *head));
  QV_ASSIGN(const auto lessons, recent_lessons_summary(store));

  std::string report = fmt::format("Cloned agent {} · edges {} · meta_edges {} · chunks {}\n",
                                   head_commit.meta.agent_id, counts.edges, counts.meta_edges, counts.chunks);
  if (facts != 0) report += fmt::format("  facts {}\n", facts);
  report += fmt::format("  imported {} · HEAD {}\n", stats.imported, snapshot::short_name(*head));
  report += fmt::format("  origin → {}\n", label);
  if (lessons.empty()) {
    report += "  (no lessons yet)\n";
  } else {
    report += "  recent lessons:\n";
    for (const auto& [decision, outcome] : lessons) report += fmt::format("    · {} → {}\n", decision, outcome);
  }
  cli::print_stdout(report);
  return {};
}

}  // namespace
}  // namespace quorvane::sync_client
