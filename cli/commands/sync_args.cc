/*
 * Reads the optional remote and "--db" of the sync commands, using the default database path when
 * "--db" never appears.
 */
#include "cli/commands/sync_args.h"

#include "cli/lib/options.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {

Result<SyncArgs> parse_sync_args(const CommandArgs& args) {
  SyncArgs out;
  std::optional<std::string> db;
  QV_TRY(OptionReader().db(db).positional(out.remote).read(args));
  out.db_path = db ? *db : memory::default_db_path();
  return out;
}

}  // namespace quorvane::cli
