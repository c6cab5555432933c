#include "cli/commands/log.h"

#include <utility>

#include "cli/commands/unsigned_arg.h"
#include "cli/snapshot/history.h"
#include "cli/snapshot/log_format.h"
#include "cli/snapshot/refs.h"
#include "cli/snapshot/snapshot_dir.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<LogOptions> parse_log_args(const CommandArgs& args) {
  LogOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--oneline") {
      out.oneline = true;
    } else if (a == "--limit") {
      if (!has_value) return Error("--limit requires a number");
      auto n = parse_unsigned_arg(args[++i]);
      if (!n.ok()) return Error::wrap("--limit must be an integer", n.error());
      out.limit = *n;
    } else if (a == "--db") {
      if (!has_value) return Error("--db requires a path");
      out.db = args[++i];
    } else if (a.size() >= 2 && a.starts_with("--")) {
      return Error("unknown flag: " + a);
    } else {
      return Error("unexpected argument: " + a);
    }
  }
  return out;
}

Status write_log(const std::string& dir, const LogOptions& options, std::FILE* out) {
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
    if (current->meta.parent) {
      QV_ASSIGN(parent, walk.next());
    }
    const auto deltas = snapshot::count_deltas(current->meta.counts, parent ? &parent->meta.counts : nullptr);
    put(snapshot::format_log_entry(current->name, current->meta, deltas, options.oneline));
    ++printed;
    if (options.limit && printed >= *options.limit) break;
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
