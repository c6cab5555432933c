// The `commit` command: records the current content of a database as a new
// commit in its snapshot directory and moves the branch head to it.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands/commands.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "cli/snapshot/make_commit.h"
#include "cli/snapshot/snapshot_dir.h"
#include "core/memory/open_memory.h"
#include "core/util/clock.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// The message is required and trimmed; when db is absent, cmd_commit uses default_db_path().
struct CommitArgs {
  std::string message;
  std::optional<std::string> db;
};

Result<CommitArgs> parse_commit_args(const CommandArgs& args) {
  CommitArgs out;
  std::string joined;
  bool any_message = false;
  // Every -m adds its message, joined by one blank.
  const auto add_message = [&](const std::string& m) {
    // A blank goes before every message after the first, so "-m a -m b" gives "a b"; "-m '' -m b"
    // gives " b", which trimming turns into "b".
    if (any_message) joined += ' ';
    joined += m;
    any_message = true;
    return Status{};
  };
  QV_TRY(OptionReader()
             .value("-m", "-m requires a message", add_message)
             .value("--message", "-m requires a message", add_message)
             .db(out.db)
             .no_positionals("unexpected argument: ")
             .read(args));
  // Only whitespace at the ends of the joined text is trimmed; messages made only of spaces leave
  // it empty, and the commit is refused.
  out.message = std::string(trim(joined));
  if (out.message.empty()) return Error("commit requires -m <message> (git philosophy: messages are human intent)");
  return out;
}

}  // namespace

Status cmd_commit(const CommandArgs& args) {
  QV_ASSIGN(CommitArgs parsed, parse_commit_args(args));
  const std::string db_path = parsed.db.value_or(memory::default_db_path());
  const std::string dir = snapshot::snapshot_state_dir(db_path);
  // The snapshot directory is set up before the database is opened, so the first commit of a
  // database creates it.
  QV_TRY(snapshot::snapshot_state_init(dir));
  QV_ASSIGN(store::CausalStore store, memory::open_memory_engine(db_path));
  const auto now = static_cast<std::uint64_t>(unix_now());
  QV_ASSIGN(snapshot::CommitOutcome outcome,
            snapshot::make_commit(store, dir, parsed.message, now, snapshot::commit_agent_id()));
  // When make_commit reports the content unchanged, only the clean-tree line is printed, not the
  // commit report.
  const std::string report = outcome.unchanged ? std::string("nothing to commit, working tree clean\n")
                                               : snapshot::format_commit_report(outcome.meta, outcome.deltas);
  print_stdout(report);
  return {};
}

}  // namespace quorvane::cli
