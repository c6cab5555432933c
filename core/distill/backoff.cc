/*
 * Supplies the shared RetryClock, which reads the steady clock and sleeps the calling thread.
 */
#include "core/distill/backoff.h"

#include <thread>

namespace quorvane::distill {

const RetryClock& RetryClock::system() {
  static const RetryClock clock{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
  };
  return clock;
}

}  // namespace quorvane::distill
