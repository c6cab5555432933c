#include "cli/commands/sync_args.h"

#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<SyncArgs> parse_sync_args(const CommandArgs& args) {
  SyncArgs out;
  std::optional<std::string> db;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--db") {
      if (i + 1 >= args.size()) return Error("--db requires a path");
      db = args[++i];
    } else if (a.size() >= 2 && a.starts_with("--")) {
      return Error("unknown flag: " + a);
    } else if (out.remote) {
      return Error("unexpected extra argument: " + a);
    } else {
      out.remote = a;
    }
  }
  out.db_path = db ? *db : memory::default_db_path();
  return out;
}

}  // namespace quorvane::cli
