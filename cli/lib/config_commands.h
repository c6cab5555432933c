// The three configuration commands the command-line entry answers itself:
// `setconfig KEY=VALUE...`, `getconfig` and `config-path`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::cli {

// What a configuration command printed and the exit status it ends with.
struct ConfigCommandOutcome {
  int status = 0;
  std::string out;  // for stdout
  std::string err;  // for stderr
};

// True for "setconfig", "getconfig" and "config-path" (exact bytes).
bool is_config_command(std::string_view name);

// Runs the configuration command `args[0]` with the arguments after it.
// Statuses: 0 success; 2 for a `setconfig` usage error (no pair, or a pair
// without "=" or with an empty key), with nothing written; 1 when the
// settings layer refuses a key or cannot write the file. Thread-safe as far
// as the settings layer is.
ConfigCommandOutcome run_config_command(const std::vector<std::string>& args);

// How `getconfig` shows a secret (a key ending in "_KEY" or "_TOKEN"): its
// first four characters and "***", or only "***" when the value has fewer
// than eight characters, so no part of a short secret is shown.
std::string mask_secret(std::string_view value);

}  // namespace quorvane::cli
