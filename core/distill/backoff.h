// Exponential back-off for retrying a failing call within a time budget,
// with the clock and the sleep injectable so tests run on virtual time.
// retry_with_backoff keeps its state on the stack: concurrent calls are
// independent. A RetryClock is safe to share when its functions are.
#pragma once

#include <chrono>
#include <functional>

namespace quorvane::distill {

struct BackoffPolicy {
  std::chrono::nanoseconds first_wait = std::chrono::seconds(2);
  double factor = 2.0;
  std::chrono::nanoseconds max_wait = std::chrono::seconds(60);
  // Retrying stops once this much time has passed since just before the
  // first attempt, or would have passed by the end of the next wait.
  std::chrono::nanoseconds budget = std::chrono::seconds(10);
};

// Where retry_with_backoff reads the time and how it waits.
struct RetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The steady clock and a real sleep of the calling thread.
  static const RetryClock& system();
};

// Calls `attempt` (returning a Result or Status) until it succeeds or the
// policy gives up, and returns its last result. With the default policy and
// quick failures the attempts start at about 0 s, 2 s and 6 s; an attempt
// that itself outlasts the budget is not repeated. Errors of earlier
// attempts are dropped.
template <class Attempt>
auto retry_with_backoff(const BackoffPolicy& policy, const RetryClock& clock, Attempt&& attempt)
    -> decltype(attempt()) {
  using std::chrono::nanoseconds;
  nanoseconds wait = policy.first_wait;
  const auto start = clock.now();
  for (;;) {
    auto result = attempt();
    if (result.ok()) return result;
    const nanoseconds elapsed = clock.now() - start;
    if (elapsed > policy.budget) return result;
    const nanoseconds this_wait = wait;
    const auto grown = std::chrono::duration<double, std::nano>(wait) * policy.factor;
    wait = grown >= std::chrono::duration<double, std::nano>(policy.max_wait)
               ? policy.max_wait
               : std::chrono::duration_cast<nanoseconds>(grown);
    if (elapsed + this_wait > policy.budget) return result;
    clock.sleep(this_wait);
  }
}

}  // namespace quorvane::distill
