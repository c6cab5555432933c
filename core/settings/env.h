// Reading the process environment.
#pragma once

#include <optional>
#include <string>

namespace quorvane::settings {

// The value of the environment variable `name` when it is set and valid
// UTF-8 (an empty value included); nullopt when unset or not UTF-8.
std::optional<std::string> env_var(const char* name);

}  // namespace quorvane::settings
