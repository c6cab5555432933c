// The command-line entry of the whole program, used by the `quorvane`
// executable and by the Python module's `_main`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::cli {

// Runs one invocation: `args` are the arguments after the program name (may
// be empty). Restores SIGPIPE's default action; for the duration of the call
// SIGINT takes its default action too (unless it is ignored), so Ctrl-C
// stops every command and server even inside a host such as the Python
// interpreter, whose own handler comes back on return. Installs the process-wide
// logging (the first call's settings stay in force for the process), answers
// `setconfig`, `getconfig` and `config-path` itself and hands everything else
// to the dispatcher. Returns the exit status: 0 success; 1 when a command
// fails, after printing its error once on stderr (message and causes joined
// by ": "); 2 for a usage error of `setconfig`. Never throws. Runs on the
// calling thread and returns when the command has ended.
std::int32_t cli_main(const std::vector<std::string>& args);

}  // namespace quorvane::cli
