/*
 * Returns whole Unix seconds from the system clock, or a fixed time set by a test while that value
 * is non-zero.
 */
#include "core/util/clock.h"

#include <atomic>
#include <chrono>

namespace quorvane {
namespace {
std::atomic<std::int64_t> g_fixed_now{0};
}

std::int64_t unix_now() {
  // Zero means no override, so a test cannot pin the clock at the epoch itself.
  if (auto fixed = g_fixed_now.load(std::memory_order_relaxed)) return fixed;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void set_fixed_now_for_testing(std::int64_t now) { g_fixed_now.store(now, std::memory_order_relaxed); }

}  // namespace quorvane
