/*
 * Maps the first command-line argument to a handler through a fixed table and runs it. cli_run
 * tries the help forms first, then find_command's linear, byte-exact search; a name with no entry,
 * like an empty argument list, falls through to run_stdio_mcp_server. An entry's takes_arguments
 * decides whether the command sees the arguments after its name or none at all. Its runs value
 * decides whether the handler is called directly on this thread or inside a Runtime created for
 * that call and destroyed before cli_run returns.
 */
#include "cli/app/dispatcher.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "cli/app/stdio_start.h"
#include "cli/lib/print.h"
#include "cli/lib/runtime.h"
#include "cli/lib/usage.h"
#include "core/util/utf8.h"

namespace quorvane::cli {
namespace {

using Runs = CommandEntry::Runs;

// find_command returns the first entry that matches, so a repeated name would hide later ones;
// 'link' is the only entry with takes_arguments false.
constexpr CommandEntry kCommands[] = {
    {"extract", cmd_extract, Runs::kDirect, true},  // builds its own runtime
    {"judge", cmd_judge, Runs::kOnRuntime, true},
    {"reasoning", cmd_reasoning, Runs::kOnRuntime, true},
    {"distill", cmd_distill, Runs::kOnRuntime, true},
    {"link", cmd_link, Runs::kDirect, false},
    {"sleep", cmd_sleep, Runs::kDirect, true},
    {"restore", cmd_restore, Runs::kDirect, true},
    {"novelty", cmd_novelty, Runs::kDirect, true},  // builds its own runtime
    {"migrate", cmd_migrate, Runs::kDirect, true},
    {"embed", cmd_embed, Runs::kOnRuntime, true},
    {"polarity", cmd_polarity, Runs::kOnRuntime, true},
    {"resolve-updates", cmd_resolve_updates, Runs::kOnRuntime, true},
    {"refute", cmd_refute, Runs::kDirect, true},
    {"drift", cmd_drift, Runs::kDirect, true},
    {"stats", cmd_stats, Runs::kDirect, true},
    {"export", cmd_export, Runs::kDirect, true},
    {"import", cmd_import, Runs::kDirect, true},
    {"wiki", cmd_wiki, Runs::kDirect, true},
    {"commit", cmd_commit, Runs::kDirect, true},
    {"log", cmd_log, Runs::kDirect, true},
    {"push", cmd_push, Runs::kDirect, true},
    {"pull", cmd_pull, Runs::kDirect, true},
    {"clone", cmd_clone, Runs::kDirect, true},
    {"checkout", cmd_checkout, Runs::kDirect, true},
    {"remote", cmd_remote, Runs::kDirect, true},
    {"cloud", cmd_cloud, Runs::kDirect, true},
    {"session-commit", cmd_session_commit, Runs::kDirect, true},
    {"bench-compaction", cmd_bench_compaction, Runs::kOnRuntime, true},
    {"bench-agent", cmd_bench_agent, Runs::kOnRuntime, true},
    {"bench-tokens", cmd_bench_tokens, Runs::kDirect, true},
    {"http", cmd_http, Runs::kDirect, true},  // builds its own runtime
};

// A creation failure is returned as is; otherwise fn runs as the runtime's task, and the runtime
// is destroyed before the command's status is returned.
Status run_on_runtime(CommandFn fn, const CommandArgs& args) {
  auto runtime = Runtime::create();
  if (!runtime.ok()) return std::move(runtime).error();
  Status result = (*runtime)->block_on([&] { return fn(args); });
  runtime->reset();
  return result;
}

void print_main_usage() {
  const std::string_view text = main_usage_text();
  print_stdout(text);
}

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool is_help_form(std::string_view name) { return name == "help" || name == "-h" || name == "--help"; }

Status cli_run(const std::vector<std::string>& args) {
  if (args.empty()) return run_stdio_mcp_server();
  const std::string& name = args.front();
  if (is_help_form(name)) {
    print_main_usage();
    return ok_status();
  }
  const CommandEntry* command = find_command(name);
  if (command == nullptr) {
    // Whatever follows is ignored. Typed at a terminal, a mistyped command
    // would look like a hang: say what is happening instead.
    if (::isatty(STDIN_FILENO) == 1) {
      const std::string note = fmt::format(
          "'{}' is not a quorvane command: serving MCP on stdin until it ends (Ctrl-D); `quorvane help` lists the "
          "commands\n",
          lossy_utf8(name));
      // Written and flushed before the server starts, so the note shows before anything reads
      // stdin.
      std::fwrite(note.data(), 1, note.size(), stderr);
      std::fflush(stderr);
    }
    return run_stdio_mcp_server();
  }
  // The command name is dropped; for an entry taking no arguments everything after it is dropped
  // too, e.g. 'link x' calls link with an empty list.
  const CommandArgs rest = command->takes_arguments ? CommandArgs(args.begin() + 1, args.end()) : CommandArgs{};
  if (command->runs == Runs::kOnRuntime) return run_on_runtime(command->fn, rest);
  return command->fn(rest);
}

}  // namespace quorvane::cli
