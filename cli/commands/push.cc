// The `push` command: uploads the local commits a remote lacks.
#include "cli/commands/commands.h"
#include "cli/commands/sync_args.h"
#include "cli/sync_client/push.h"

namespace quorvane::cli {

Status cmd_push(const CommandArgs& args) {
  QV_ASSIGN(const SyncArgs parsed, parse_sync_args(args));
  return sync_client::push_to_remote(parsed.db_path, parsed.remote);
}

}  // namespace quorvane::cli
