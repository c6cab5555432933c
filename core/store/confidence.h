// The check every write that stores a confidence makes first.
#pragma once

#include <fmt/format.h>

#include <cmath>

#include "core/util/error.h"

namespace quorvane::store {

// Refuses NaN and ±infinity, which would otherwise be stored (NaN as NULL)
// and rank above every real confidence; finite values pass unchanged.
inline Status check_confidence(double confidence) {
  if (std::isfinite(confidence)) return {};
  return Error(fmt::format("confidence must be a finite number, got {}", confidence));
}

}  // namespace quorvane::store
