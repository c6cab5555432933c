// Test helper: holds unix_now() at a chosen value while alive.
#pragma once

#include <cstdint>

#include "core/util/clock.h"

namespace quorvane::test {

// Fixes unix_now() at `now` on creation and gives the real clock back on
// destruction. set() moves the fixed time. The clock is process-wide: one
// FixedNow at a time, used from the test's own thread.
class FixedNow {
 public:
  explicit FixedNow(std::int64_t now) { set(now); }
  ~FixedNow() { set_fixed_now_for_testing(0); }
  FixedNow(const FixedNow&) = delete;
  FixedNow& operator=(const FixedNow&) = delete;

  void set(std::int64_t now) { set_fixed_now_for_testing(now); }
};

}  // namespace quorvane::test
