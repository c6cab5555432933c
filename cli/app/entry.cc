#include "cli/app/entry.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "cli/app/dispatcher.h"
#include "cli/lib/config_commands.h"
#include "cli/lib/interrupt.h"
#include "cli/lib/logging_setup.h"

namespace quorvane::cli {
namespace {

void write_all(std::FILE* stream, std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::int32_t cli_main(const std::vector<std::string>& args) {
  // Writing into a closed pipe (`quorvane getconfig | head -1`) ends the
  // process quietly instead of failing a print.
  std::signal(SIGPIPE, SIG_DFL);
  // Ctrl-C ends a command even when the host (the Python interpreter behind
  // the console script) installed a SIGINT handler of its own.
  const DefaultInterruptScope interrupt;
  install_logging();

  if (!args.empty() && is_config_command(args.front())) {
    ConfigCommandOutcome outcome = run_config_command(args);
    write_all(stdout, outcome.out);
    write_all(stderr, outcome.err);
    return outcome.status;
  }

  Status result;
  try {
    result = cli_run(args);
  } catch (const std::exception& e) {
    result = Error(std::string("internal error: ") + e.what());
  } catch (...) {
    result = Error("internal error");
  }
  if (result.ok()) return 0;
  write_all(stderr, result.error().chain() + "\n");
  return 1;
}

}  // namespace quorvane::cli
