#include "core/distill/backoff.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/error.h"
#include "tests/support/virtual_clock.h"

namespace quorvane::distill {
namespace {

using namespace std::chrono_literals;
using test::VirtualClock;
using Waits = std::vector<std::chrono::nanoseconds>;

// Runs a retry loop whose attempts each take `attempt_time` and fail until
// `succeed_on` (0 = never); returns the number of attempts made.
int run(VirtualClock& clock, const BackoffPolicy& policy, std::chrono::nanoseconds attempt_time,
        int succeed_on = 0, Status* last = nullptr) {
  int attempts = 0;
  Status result = retry_with_backoff(policy, clock.retry_clock(), [&]() -> Status {
    ++attempts;
    clock.advance(attempt_time);
    if (attempts == succeed_on) return ok_status();
    return Error("attempt " + std::to_string(attempts));
  });
  if (last) *last = result;
  return attempts;
}

TEST(Backoff, QuickFailuresTryThreeTimesAndReturnTheLastError) {
  VirtualClock clock;
  Status last;
  EXPECT_EQ(run(clock, BackoffPolicy{}, 0s, 0, &last), 3);
  EXPECT_EQ(clock.waits(), (Waits{2s, 4s}));
  EXPECT_EQ(clock.attempt_starts(), (Waits{0s, 2s, 6s}));
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().what(), "attempt 3");
}

TEST(Backoff, BudgetCountsTheTimeAttemptsTake) {
  struct {
    std::chrono::nanoseconds attempt_time;
    int attempts;
    Waits waits;
  } cases[] = {
      {11s, 1, {}},       // one slow failure outlasts the budget: never retried
      {10s, 1, {}},       // 10 s elapsed + a 2 s wait would overrun it
      {8s, 2, {2s}},      // 8 + 2 reaches the budget without exceeding it; 18 s then ends it
      {3s, 2, {2s}},      // ends at 3 s, waits 2; ends at 8 s, and 8 + 4 > 10
      {1s, 3, {2s, 4s}},  // 1 + 2 and 4 + 4 fit; 9 + 8 does not
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    EXPECT_EQ(run(clock, BackoffPolicy{}, c.attempt_time), c.attempts) << c.attempt_time.count();
    EXPECT_EQ(clock.waits(), c.waits) << c.attempt_time.count();
  }
}

TEST(Backoff, StopsRetryingOnSuccessAndCapsTheWait) {
  VirtualClock clock;
  EXPECT_EQ(run(clock, BackoffPolicy{}, 0s, 2), 2);
  EXPECT_EQ(clock.waits(), (Waits{2s}));

  VirtualClock long_clock;
  BackoffPolicy generous;
  generous.budget = 1h;
  EXPECT_EQ(run(long_clock, generous, 0s, 8), 8);
  EXPECT_EQ(long_clock.waits(), (Waits{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
}

}  // namespace
}  // namespace quorvane::distill
