// The `clone` command: a new database from the whole history of a remote.
#include <optional>
#include <string>

#include "cli/commands/commands.h"
#include "cli/lib/open_db.h"
#include "cli/sync_client/clone.h"

namespace quorvane::cli {

Status cmd_clone(const CommandArgs& args) {
  std::optional<std::string> db;
  std::optional<std::string> source;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--db") {
      if (i + 1 >= args.size()) return Error("--db requires a path");
      db = args[++i];
    } else if (a.starts_with("--")) {
      return Error("unknown flag: " + a);
    } else if (source) {
      return Error("unexpected extra argument: " + a);
    } else {
      source = a;
    }
  }
  if (!source) return Error("clone requires a <path|remote> argument");
  return sync_client::clone_from_source(db ? *db : default_db_path(), *source);
}

}  // namespace quorvane::cli
