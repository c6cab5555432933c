#include "core/store/sqlite/write_gate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::store {
namespace {

// Threads that find the gate taken get it in the order they asked for it;
// one that asks to go ahead (the log's restart) gets it next, before them.
TEST(WriteGate, LetsWaitersInFirstComeFirstServed) {
  for (const bool with_ahead : {false, true}) {
    constexpr std::size_t kThreads = 8;
    WriteGate gate;
    std::vector<std::size_t> order;
    std::vector<std::thread> threads;
    gate.lock();
    for (std::size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        std::lock_guard held(gate);
        order.push_back(i);
      });
      while (gate.queued() != i + 1) std::this_thread::yield();
    }
    if (with_ahead) {
      threads.emplace_back([&] {
        gate.lock_ahead();
        order.push_back(99);
        gate.unlock();
      });
      while (gate.queued() != kThreads + 1) std::this_thread::yield();
    }
    gate.unlock();
    for (auto& t : threads) t.join();
    const std::vector<std::size_t> in_order{0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<std::size_t> ahead_first{99, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(order, with_ahead ? ahead_first : in_order);
    EXPECT_EQ(gate.queued(), 0u);
  }
}

// A thread that holds the gate may take it again (a write that calls another
// write); others wait until it released it as often as it took it.
TEST(WriteGate, IsReentrantForItsHolder) {
  WriteGate gate;
  gate.lock();
  gate.lock();
  bool entered = false;
  std::thread other([&] {
    std::lock_guard held(gate);
    entered = true;
  });
  while (gate.queued() != 1) std::this_thread::yield();
  gate.unlock();
  EXPECT_EQ(gate.queued(), 1u);  // still held once
  EXPECT_FALSE(entered);
  gate.unlock();
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace quorvane::store
