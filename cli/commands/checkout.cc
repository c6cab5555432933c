// The `checkout` command: resets a database to the snapshot of a commit of
// its snapshot directory, keeping a backup of what it replaces, and moves
// the branch head to that commit.
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/commands/commands.h"
#include "cli/commands/commit_ref.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "cli/snapshot/commit_name.h"
#include "cli/snapshot/commit_object.h"
#include "cli/snapshot/exclusive_database.h"
#include "cli/snapshot/importer.h"
#include "cli/snapshot/kept_facts.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/snapshot/snapshot_payload.h"
#include "core/memory/open_memory.h"
#include "core/store/store.h"
#include "core/util/clock.h"
#include "core/util/file_write.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

struct CheckoutArgs {
  std::string reference;
  std::optional<std::string> db;
};

Result<CheckoutArgs> parse_checkout_args(const CommandArgs& args) {
  CheckoutArgs out;
  std::optional<std::string> reference;
  QV_TRY(OptionReader().db(out.db).positional(reference).read(args));
  if (reference) out.reference = *reference;
  if (!reference) return Error("checkout requires a <commit> argument (hash, HEAD, or HEAD~N)");
  return out;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Removes a file when it is there; a failure is ignored (what it leaves
// behind is removed by the next run, or shows in the next step's error).
void remove_if_present(const std::string& path) { (void)::unlink(path.c_str()); }

void remove_logs(const std::string& db_file) {
  remove_if_present(db_file + "-wal");
  remove_if_present(db_file + "-shm");
}

// ".{file name}.checkout-{pid}" in the database's directory.
std::string temp_db_path(const std::string& db_path) {
  const fs::path p(db_path);
  const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string file = p.filename().string();
  if (file.empty() || file == "." || file == "..") file = "quorvane.db";
  return (parent / fmt::format(".{}.checkout-{}", file, static_cast<long>(::getpid()))).string();
}

struct Rebuilt {
  snapshot::ImportStats stats;
  snapshot::Counts counts;
  std::uint64_t facts = 0;       // facts the new database holds
  std::uint64_t kept_facts = 0;  // of them, kept from the replaced database
};

// Builds a new database at `temp` from the commit's payload and closes it.
// A payload without fact records (written before snapshots carried facts,
// or of a store without any) says nothing about facts: the facts of the
// replaced database, read from its backup copy `prior`, are kept.
Result<Rebuilt> rebuild(const std::string& temp, const snapshot::VerifiedCommit& commit,
                        const std::optional<std::string>& prior) {
  // Leftovers of an earlier run of a process with the same id; a stale log
  // beside the new file would be replayed onto it.
  remove_if_present(temp);
  remove_logs(temp);
  Rebuilt out;
  {
    QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(temp));
    QV_ASSIGN(out.stats, snapshot::import_jsonl(store, commit.payload_text(), {}));
    if (out.stats.fact_records == 0 && prior) {
      QV_ASSIGN(out.kept_facts, snapshot::keep_facts_of(store, *prior));
    }
    QV_ASSIGN(out.counts, snapshot::snapshot_counts(store));
    QV_ASSIGN(out.facts, snapshot::snapshot_fact_count(store));
  }  // the last handle closes every connection
  remove_logs(temp);
  return out;
}

}  // namespace

Status cmd_checkout(const CommandArgs& args) {
  QV_ASSIGN(CheckoutArgs parsed, parse_checkout_args(args));
  const std::string db_path = parsed.db.value_or(memory::default_db_path());
  const std::string dir = snapshot::snapshot_state_dir(db_path);
  if (!exists(snapshot::head_ref_path(dir)) && !exists(snapshot::objects_dir(dir))) {
    return Error(fmt::format("not a memory repo (no .qv state next to {}); commit first", db_path));
  }
  QV_TRY(snapshot::snapshot_state_init(dir));
  QV_ASSIGN(const std::string name, resolve_commit_ref(dir, parsed.reference));
  QV_ASSIGN(const snapshot::VerifiedCommit commit, snapshot::load_local_commit(dir, name));

  // Take the current database for this process alone and back it up; the
  // hold lasts until the new file is in its place, so nothing written
  // meanwhile can be lost with the old file.
  std::optional<snapshot::ExclusiveDatabase> held;
  std::optional<std::string> backup;
  if (exists(db_path)) {
    QV_ASSIGN(held, snapshot::ExclusiveDatabase::acquire(db_path));
    QV_TRY(snapshot::snapshot_state_init(dir));
    backup = (fs::path(snapshot::backups_dir(dir)) / fmt::format("pre-checkout-{}.db", unix_now())).string();
    QV_TRY(held->backup_to(*backup));
  }

  const std::string temp = temp_db_path(db_path);
  QV_ASSIGN(const Rebuilt rebuilt, rebuild(temp, commit, backup));
  if (held) {
    QV_TRY(held->replace_with(temp));
  } else {
    if (::rename(temp.c_str(), db_path.c_str()) != 0) return Error(std::strerror(errno), errno);
    const fs::path parent = fs::path(db_path).parent_path();
    QV_TRY(sync_directory(parent.empty() ? "." : parent.string()));
  }
  QV_TRY(snapshot::update_head(dir, name));

  std::string report = fmt::format("checkout {} — {}  (edges {}, meta_edges {}, chunks {} restored)\n",
                                   snapshot::short_name(name), commit.meta.message, rebuilt.counts.edges,
                                   rebuilt.counts.meta_edges, rebuilt.counts.chunks);
  report += fmt::format("  imported {}\n", rebuilt.stats.imported);
  if (rebuilt.stats.fact_records > 0) {
    report += fmt::format("  facts {} restored\n", rebuilt.facts);
  } else if (rebuilt.kept_facts > 0) {
    report += fmt::format("  kept the {} fact(s) of the replaced database: this commit carries no facts\n",
                          rebuilt.kept_facts);
  }
  if (backup) report += fmt::format("  pre-checkout backup: {}\n", *backup);
  if (rebuilt.stats.imported == 0 && commit.payload_lines > 0) {
    report +=
        "  (snapshot restored; import reported 0 — re-import deduped against nothing on a fresh DB, check counts "
        "above)\n";
  }
  print_stdout(report);
  return {};
}

}  // namespace quorvane::cli
