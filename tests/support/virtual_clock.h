// Test helper: a virtual clock for retry_with_backoff that records every
// wait and advances by it instead of sleeping. Single-threaded use only.
#pragma once

#include <chrono>
#include <vector>

#include "core/distill/backoff.h"

namespace quorvane::test {

class VirtualClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // A RetryClock reading and advancing this clock; valid while it lives.
  distill::RetryClock retry_clock() {
    return distill::RetryClock{[this] { return now_; }, [this](Duration d) {
                                 waits_.push_back(d);
                                 now_ += d;
                               }};
  }

  void advance(Duration d) { now_ += d; }
  // Time since the clock was made.
  Duration elapsed() const { return now_ - std::chrono::steady_clock::time_point{}; }
  const std::vector<Duration>& waits() const { return waits_; }

  // When each attempt started, given that attempts take no virtual time.
  std::vector<Duration> attempt_starts() const {
    std::vector<Duration> starts{Duration{0}};
    for (Duration w : waits_) starts.push_back(starts.back() + w);
    return starts;
  }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::vector<Duration> waits_;
};

}  // namespace quorvane::test
