// The `clone` command: a new database from the whole history of a remote.
#include "cli/commands/commands.h"
#include "cli/commands/sync_args.h"
#include "cli/sync_client/clone.h"

namespace quorvane::cli {

Status cmd_clone(const CommandArgs& args) {
  QV_ASSIGN(const SyncArgs parsed, parse_sync_args(args));
  if (!parsed.remote) return Error("clone requires a <path|remote> argument");
  return sync_client::clone_from_source(parsed.db_path, *parsed.remote);
}

}  // namespace quorvane::cli
