// The command dispatcher: decides from the first argument what the program
// does. Names are matched byte for byte; the help forms print the main
// usage text; no argument, or a first argument that names no command,
// serves MCP over stdin/stdout on the default database.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.h"
#include "core/util/error.h"

namespace quorvane::cli {

// One command of the table.
struct CommandEntry {
  enum class Runs {
    kDirect,     // on the caller's thread
    kOnRuntime,  // as the one task of a runtime built for the invocation
  };
  std::string_view name;
  CommandFn fn;
  Runs runs;
  bool takes_arguments;  // false: the command is handed no arguments at all
};

// The 31 commands, in the order of the main usage text's sections.
std::span<const CommandEntry> command_table();

// The entry named exactly `name`, or nullptr.
const CommandEntry* find_command(std::string_view name);

// True for "help", "-h" and "--help".
bool is_help_form(std::string_view name);

// Runs what `args` asks for (the command name first; the configuration
// commands are the entry's). Returns the command's own result unchanged;
// prints nothing itself except the usage text of the help forms (stdout)
// and, when a first argument that is no command meets a terminal on stdin,
// one line on stderr saying that MCP is served there instead. Blocks the
// calling thread until the command, or the MCP session, ends.
Status cli_run(const std::vector<std::string>& args);

}  // namespace quorvane::cli
