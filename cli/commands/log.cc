/*
 * Parses the options of `log` and prints a database's snapshot history from the branch head back.
 * write_log reads the head ref, then steps a HistoryWalk over the local commits. Before formatting
 * an entry, each step fetches that entry's parent, so the deltas can be counted against the
 * parent's counts. That parent then becomes the next entry. cmd_log derives the snapshot directory
 * from --db or the default path and flushes stdout even when an error occurs.
 */
#include "cli/commands/log.h"

#include <utility>

#include "cli/commands/unsigned_arg.h"
#include "cli/lib/options.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/log_format.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<LogOptions> parse_log_args(const CommandArgs& args) {
  LogOptions out;
  QV_TRY(OptionReader()
             .flag("--oneline", out.oneline)
             .value("--limit", "--limit requires a number",
                    [&](const std::string& v) -> Status {
                      auto n = parse_unsigned_arg(v);
                      // The parse error is kept as the cause under the fixed message.
                      if (!n.ok()) return Error::wrap("--limit must be an integer", n.error());
                      out.limit = *n;
                      return {};
                    })
             .db(out.db)
             .no_positionals("unexpected argument: ")
             .read(args));
  return out;
}

Status write_log(const std::string& dir, const LogOptions& options, std::FILE* out) {
  // Writes the raw bytes, so the text goes out unchanged whatever it contains.
  auto put = [out](const std::string& text) { std::fwrite(text.data(), 1, text.size(), out); };
  QV_ASSIGN(const std::optional<std::string> head, snapshot::read_head(dir));
  if (!head) {
    put("(no commits yet)\n");
    return {};
  }
  snapshot::HistoryWalk walk(*head, snapshot::local_commit_reader(dir));
  QV_ASSIGN(std::optional<snapshot::HistoryEntry> current, walk.next());
  std::uint64_t printed = 0;
  while (current) {
    std::optional<snapshot::HistoryEntry> parent;
    // The walk is only advanced when the commit names a parent. The first commit gets null parent
    // counts for its deltas.
    if (current->meta.parent) {
      QV_ASSIGN(parent, walk.next());
    }
    const auto deltas = snapshot::count_deltas(current->meta.counts, parent ? &parent->meta.counts : nullptr);
    put(snapshot::format_log_entry(current->name, current->meta, deltas, options.oneline));
    ++printed;
    // Checked after counting the entry just printed. With a limit of 2, entries 1 and 2 are
    // printed and the loop breaks at printed = 2; limits 0 and 1 both stop after the first entry.
    if (options.limit && printed >= *options.limit) break;
    // Without a parent, current becomes empty and the loop ends.
    current = std::move(parent);
  }
  return {};
}

Status cmd_log(const CommandArgs& args) {
  QV_ASSIGN(LogOptions options, parse_log_args(args));
  const std::string dir = snapshot::snapshot_state_dir(options.db.value_or(memory::default_db_path()));
  Status st = write_log(dir, options, stdout);
  std::fflush(stdout);
  return st;
}

}  // namespace quorvane::cli
