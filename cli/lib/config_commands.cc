/*
 * Runs the config subcommands. run_config_command dispatches on the first argument to the path,
 * get and set handlers, and each returns an exit code with output text instead of printing.
 * getconfig lists every known key, marks unset ones, and masks values of keys ending in _KEY or
 * _TOKEN. setconfig parses every KEY=VALUE pair first and then writes them all in one call.
 */
#include "cli/lib/config_commands.h"

#include <fmt/format.h>

#include <utility>

#include "cli/lib/usage.h"
#include "core/settings/settings.h"
#include "core/util/text.h"

namespace quorvane::cli {
namespace {

// Shorter secrets are masked whole: four characters of an API key shorter
// than this would give away most of it.
constexpr std::size_t kShortSecretChars = 8;

bool is_secret_key(std::string_view key) { return key.ends_with("_KEY") || key.ends_with("_TOKEN"); }

ConfigCommandOutcome config_path_command() { return {0, settings::config_path() + "\n", {}}; }

ConfigCommandOutcome getconfig_command() {
  ConfigCommandOutcome r;
  r.out = fmt::format("config file: {}\n", settings::config_path());
  for (std::string_view key : settings::kConfigKeys) {
    auto value = settings::config_get(key);
    if (!value) {
      r.out += fmt::format("{}=(unset)\n", key);
    } else if (is_secret_key(key)) {
      r.out += fmt::format("{}={}\n", key, mask_secret(*value));
    } else {
      r.out += fmt::format("{}={}\n", key, *value);
    }
  }
  return r;
}

ConfigCommandOutcome setconfig_command(const std::vector<std::string>& args) {
  // args[0] is the command name itself, so fewer than two elements means no pairs; this exits with
  // 2 and the usage text.
  if (args.size() < 2) {
    return {2, {}, fmt::format("setconfig needs at least one KEY=VALUE pair\n{}\n", config_usage_text())};
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(args.size() - 1);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto eq = arg.find('=');
    // A missing "=" or an empty key rejects the whole command before anything is written.
    // Splitting at the first "=" lets a value contain "=" itself, and an empty value such as K= is
    // accepted.
    if (eq == std::string::npos || eq == 0) return {2, {}, fmt::format("invalid KEY=VALUE pair: {}\n", arg)};
    pairs.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  if (Status written = settings::write_config_keys(pairs); !written.ok()) {
    return {1, {}, written.error().chain() + "\n"};
  }
  return {0, fmt::format("wrote {} key(s) to {}\n", pairs.size(), settings::config_path()), {}};
}

}  // namespace

bool is_config_command(std::string_view name) {
  return name == "setconfig" || name == "getconfig" || name == "config-path";
}

ConfigCommandOutcome run_config_command(const std::vector<std::string>& args) {
  // Empty or unrecognized args return a value-initialized outcome.
  if (args.empty()) return {};
  if (args[0] == "setconfig") return setconfig_command(args);
  if (args[0] == "getconfig") return getconfig_command();
  if (args[0] == "config-path") return config_path_command();
  return {};
}

std::string mask_secret(std::string_view value) {
  // Length is measured with char_count, not bytes. Values under 8 become "***" alone, while longer
  // ones keep first_chars(value, 4) followed by "***".
  if (char_count(value) < kShortSecretChars) return "***";
  return std::string(first_chars(value, 4)) + "***";
}

}  // namespace quorvane::cli
