// The `remote` command: adds, lists and removes the remotes named in a
// snapshot directory's config.json. No subcommand ever prints a token.
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/lib/options.h"
#include "cli/lib/print.h"
#include "cli/snapshot/snapshot_dir.h"
#include "cli/sync_client/remote.h"
#include "cli/sync_client/remote_config.h"
#include "core/memory/open_memory.h"

namespace quorvane::cli {
namespace {

using sync_client::RemoteConfig;

bool is_http_url(const std::string& url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

Status cmd_remote(const CommandArgs& args) {
  std::optional<std::string> db;
  std::vector<std::string> positional;
  QV_TRY(OptionReader().db(db).positionals(positional).dashed_words_are_positionals().read(args));
  // The state directory follows from --db or the default database path, and it is set up before
  // any subcommand check, so even a bare `quorvane remote` runs that step.
  const std::string dir = snapshot::snapshot_state_dir(db.value_or(memory::default_db_path()));
  QV_TRY(snapshot::snapshot_state_init(dir));
  if (positional.empty()) return Error("Usage: quorvane remote add <name> <path|url> | list | remove <name>");
  // The config is loaded once up front; add and remove write it back with save_remote_config,
  // while list only reads it.
  QV_ASSIGN(RemoteConfig config, sync_client::load_remote_config(dir));
  const std::string& sub = positional[0];
  if (sub == "add") {
    // Needs a name and a target; any positionals past the third are ignored.
    if (positional.size() < 3) return Error("Usage: quorvane remote add <name> <path|url>");
    const std::string& name = positional[1];
    // A local remote is stored as an absolute path, so that it names the
    // same directory whatever the working directory of a later command.
    std::string url = positional[2];
    if (!is_http_url(url)) {
      QV_ASSIGN(url, sync_client::absolute_local_path(url));
    }
    QV_TRY(sync_client::set_remote(config, name, url, /*token_member=*/false));
    QV_TRY(sync_client::save_remote_config(dir, config));
    // For a local remote this prints the resolved absolute path, not the text the user gave.
    print_stdout(fmt::format("remote {} → {}\n", name, url));
    return {};
  }
  // "ls" is an alias. Entries print tab-separated, one per line, in the order list_remotes returns
  // them.
  if (sub == "list" || sub == "ls") {
    const auto remotes = sync_client::list_remotes(config);
    if (remotes.empty()) {
      print_stdout("(no remotes configured)\n");
      return {};
    }
    std::string out;
    for (const auto& [name, url] : remotes) out += fmt::format("{}\t{}\n", name, url);
    print_stdout(out);
    return {};
  }
  if (sub == "remove" || sub == "rm") {
    if (positional.size() < 2) return Error("Usage: quorvane remote remove <name>");
    const std::string& name = positional[1];
    // An unknown name fails before the save, so the config file is not rewritten.
    if (!sync_client::remove_remote(config, name)) return Error(fmt::format("no remote named '{}'", name));
    QV_TRY(sync_client::save_remote_config(dir, config));
    print_stdout(fmt::format("remote {} removed\n", name));
    return {};
  }
  // Any first word other than add, list, ls, remove or rm ends here as an error naming that word.
  return Error(fmt::format("unknown remote subcommand: {} (add|list|remove)", sub));
}

}  // namespace quorvane::cli
