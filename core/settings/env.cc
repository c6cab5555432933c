/*
 * Copies a variable out of getenv, dropping values that fail the UTF-8 check so callers see them
 * as unset.
 */
#include "core/settings/env.h"

#include <cstdlib>

#include "core/util/utf8.h"

namespace quorvane::settings {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view value(v);
  if (!is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvane::settings
