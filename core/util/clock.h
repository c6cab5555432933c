// Wall-clock time in whole Unix seconds (UTC). Operations read it once and
// use that value for every row they write.
#pragma once

#include <cstdint>

namespace quorvane {

std::int64_t unix_now();

// Test hook: while non-zero, unix_now() returns this value instead of the clock.
void set_fixed_now_for_testing(std::int64_t now);

}  // namespace quorvane
