// The checks every write that stores a confidence makes first.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/util/error.h"

namespace quorvane::store {

// Refuses NaN and ±infinity, which would otherwise be stored (NaN as NULL)
// and rank above every real confidence; finite values pass unchanged.
inline Status check_confidence(double confidence) {
  if (std::isfinite(confidence)) return {};
  return Error(fmt::format("confidence must be a finite number, got {}", confidence));
}

// A finite confidence clamped into [0, 1]: below 0 gives 0, above 1 gives 1.
// Rankings order by confidence, so a larger value would outrank everything.
inline double clamp_confidence(double confidence) { return std::clamp(confidence, 0.0, 1.0); }

// The confidence to store: refused when not finite (check_confidence),
// otherwise clamped into [0, 1].
inline Result<double> stored_confidence(double confidence) {
  QV_TRY(check_confidence(confidence));
  return clamp_confidence(confidence);
}

}  // namespace quorvane::store
