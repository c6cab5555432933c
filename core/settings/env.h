// Reading the process environment and checking UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::settings {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The value of the environment variable `name` when it is set and valid
// UTF-8 (an empty value included); nullopt when unset or not UTF-8.
std::optional<std::string> env_var(const char* name);

}  // namespace quorvane::settings
