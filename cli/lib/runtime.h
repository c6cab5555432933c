// Runtime: the pool of threads on which the command line runs the stdio MCP
// server's requests and the bodies of its asynchronous commands.
//
// It keeps one worker per CPU. A task that waits in the queue while every
// thread is busy (typically on a slow model call) gets a further thread
// after a short grace period, up to 512 threads in all, so slow calls do
// not hold up the ones behind them; such extra threads leave again after
// ten idle seconds. Every member is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/util/error.h"

namespace quorvane::cli {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;  // threads kept alive; 0: one per CPU
    std::size_t max_threads = 512;
    // How long a queued task waits for a busy thread before a new one starts.
    std::chrono::milliseconds grow_after{10};
    // How long a thread beyond `workers` stays idle before it leaves.
    std::chrono::milliseconds keep_alive{10'000};
  };

  // Starts the runtime's supervisor thread; the error of a thread that
  // cannot be started.
  static Result<std::unique_ptr<Runtime>> create(Options options);
  static Result<std::unique_ptr<Runtime>> create() { return create(Options{}); }

  // Runs every task already queued to its end, then stops all threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` to run on one of the runtime's threads. Never blocks.
  // The task must not throw.
  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

  // Runs `f` on a runtime thread and blocks the caller until it returns;
  // returns its result.
  template <class F>
  std::invoke_result_t<F&> block_on(F f) {
    using R = std::invoke_result_t<F&>;
    std::packaged_task<R()> task(std::move(f));
    auto done = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    spawn([shared] { (*shared)(); });
    return done.get();
  }

  // Number of threads running tasks or waiting for them (supervisor excluded).
  std::size_t thread_count() const;
  // The runtime whose thread calls this, or nullptr on any other thread.
  static Runtime* current();

 private:
  struct Queued {
    std::chrono::steady_clock::time_point since;
    std::function<void()> task;
  };
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  explicit Runtime(Options options);
  void start_worker_locked();  // may throw std::system_error
  void worker_loop(Worker* self, bool core);
  void supervise();
  void reap_finished_locked(std::list<Worker>& out);

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::condition_variable supervisor_cv_;
  std::deque<Queued> queue_;
  std::list<Worker> workers_;
  std::size_t live_ = 0;     // threads in worker_loop
  std::size_t core_ = 0;     // of which kept alive
  std::size_t idle_ = 0;     // threads waiting for a task
  std::size_t running_ = 0;  // tasks being run
  bool stopping_ = false;
  std::thread supervisor_;
};

}  // namespace quorvane::cli
