/*
 * Tests Runtime through its public calls. They check that block_on returns the task's value on a
 * runtime thread, and that a task blocked on a later one makes the pool grow, with the extra
 * thread leaving again. They also check that the thread limit holds under load and that
 * destruction drains the queue.
 */
#include "cli/lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quorvane::cli {
namespace {

using namespace std::chrono_literals;

// Builds a runtime with the given options and records a test failure when create reports an error.
std::unique_ptr<Runtime> make(Runtime::Options options = {}) {
  auto rt = Runtime::create(options);
  EXPECT_TRUE(rt.ok());
  return std::move(rt).value();
}

TEST(RuntimeTest, BlockOnRunsOnARuntimeThreadAndReturnsTheResult) {
  auto rt = make();
  EXPECT_EQ(Runtime::current(), nullptr);
  Runtime* seen = nullptr;
  EXPECT_EQ(rt->block_on([&] {
    seen = Runtime::current();
    return 42;
  }),
            42);
  EXPECT_EQ(seen, rt.get());
}

TEST(RuntimeTest, ATaskWaitingOnALaterOneGetsAThreadOfItsOwn) {
  // With a single worker, the second task runs only if the runtime adds a
  // thread while the first one blocks.
  auto rt = make({.workers = 1, .keep_alive = 50ms});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_done{false};
  rt->spawn([&] {
    first_done = released.wait_for(20s) == std::future_status::ready;
  });
  rt->spawn([&] { release.set_value(); });
  rt->wait_idle();
  EXPECT_TRUE(first_done);
  // The added thread leaves after its idle time; the worker stays.
  for (int i = 0; i < 500 && rt->thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rt->thread_count(), 1u);
  // And the runtime still serves.
  EXPECT_EQ(rt->block_on([] { return 7; }), 7);
}

TEST(RuntimeTest, NeverExceedsItsThreadLimitAndRunsEverything) {
  auto rt = make({.workers = 1, .max_threads = 3, .grow_after = 1ms});
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 12; ++i) {
    rt->spawn([&] {
      const int now = ++running;
      int p = peak.load();
      // Raises peak to now unless another task already stored a larger value. A failed
      // compare_exchange_weak reloads p, so the loop ends once peak is at least now.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(5ms);
      --running;
      ++done;
    });
  }
  rt->wait_idle();
  EXPECT_EQ(done.load(), 12);
  EXPECT_LE(peak.load(), 3);
}

TEST(RuntimeTest, DestructionRunsWhatIsQueued) {
  std::atomic<int> done{0};
  {
    auto rt = make({.workers = 1});
    for (int i = 0; i < 20; ++i) rt->spawn([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace quorvane::cli
