// BlockingPool: threads for work that blocks (SQLite, file reads, memory
// operations), kept apart from the server's I/O threads so that a slow call
// never holds up accepting or reading other requests.
//
// Threads are started on demand, up to a maximum, whenever a task arrives
// and no thread is idle; a thread idle for `keep_alive` ends. Tasks beyond
// the maximum wait in a queue, first in, first out. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quorvane::server {

class BlockingPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 512;

  explicit BlockingPool(std::size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Runs every task already submitted, then waits for all threads to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`. A task must not throw; one that does ends the process.
  // When no thread can be started, the task runs on the calling thread.
  void submit(std::function<void()> task);

  // Threads alive now (for tests and diagnostics).
  std::size_t thread_count() const;

 private:
  struct State;
  static void worker(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::server
