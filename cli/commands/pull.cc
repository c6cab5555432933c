// The `pull` command: imports the remote commits the local side lacks.
#include "cli/commands/commands.h"
#include "cli/commands/sync_args.h"
#include "cli/sync_client/pull.h"

namespace quorvane::cli {

Status cmd_pull(const CommandArgs& args) {
  QV_ASSIGN(const SyncArgs parsed, parse_sync_args(args));
  return sync_client::pull_from_remote(parsed.db_path, parsed.remote);
}

}  // namespace quorvane::cli
