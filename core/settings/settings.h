// Settings: named values looked up in the process environment first and then
// in the configuration file `config.json`.
//
// All functions are thread-safe. The parsed file is cached process-wide and
// re-read only when the computed file path changes or this process writes the
// file; environment variables are read afresh at every lookup.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/error.h"

namespace quorvane::settings {

// The keys that write_config_keys accepts, in this order (also the order in
// which its error message lists them).
inline constexpr std::array<std::string_view, 9> kConfigKeys = {
    "QUORVANE_EMBED_API",         "QUORVANE_EMBED_KEY",       "QUORVANE_EMBED_MODEL",
    "QUORVANE_LLM_API",           "QUORVANE_LLM_KEY",         "QUORVANE_LLM_MODEL",
    "QUORVANE_HTTP_TIMEOUT_SECS", "QUORVANE_HTTP_AUTH_TOKEN", "QUORVANE_TOKENS_FILE",
};

using ConfigMap = std::map<std::string, std::string>;

// The setting `key`: the environment variable of that name when it is set,
// valid UTF-8 and not empty (returned untrimmed); else the string member of
// config.json of that name (an empty string included); else nullopt.
std::optional<std::string> config_get(std::string_view key);

// Path of the configuration file: $QUORVANE_CONFIG when set and non-empty,
// else $HOME/.local/share/quorvane/config.json ("./.local/..." when HOME is
// unset, the bare relative path when it is empty).
std::string config_path();

// A copy of the string members of config.json, read when the cache does not
// hold the current path yet. A missing, unreadable or malformed file gives an
// empty map; nothing is reported.
ConfigMap load_config_map_cached();

// Sets (non-empty value) or removes (empty value) settings in config.json, in
// order, and makes the process's lookups see the result at once.
//
// Errors: "unknown config key {} (allowed: {})" before anything is touched;
// "mkdir {}: {}" when the parent directory cannot be created; an error naming
// the file when an existing file cannot be read or is not a JSON object (it
// is then left as it is, since rewriting it would lose its other settings);
// "write {}: {}" when the new file cannot be written. The file is replaced
// atomically (temporary file in the same directory, mode 0600, then rename),
// so a failed write leaves the old file in place.
Status write_config_keys(const std::vector<std::pair<std::string, std::string>>& pairs);

// Test hook: forgets the cached file so the next lookup reads it again.
void reset_config_cache_for_testing();

}  // namespace quorvane::settings
