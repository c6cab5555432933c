#include "cli/server/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane::server {

struct BlockingPool::State {
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;
  std::mutex mu;
  std::condition_variable work_cv;  // tasks arrived, or shutting down
  std::condition_variable done_cv;  // a thread ended
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool shutting_down = false;
};

// The body of one pool thread. It holds the state by shared_ptr, so the
// state outlives the pool object until the last thread has left.
void BlockingPool::worker(std::shared_ptr<State> s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (!s->tasks.empty()) {
      std::function<void()> task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what the task captured before going idle
      lock.lock();
      continue;
    }
    if (s->shutting_down) break;
    ++s->idle;
    const bool woke = s->work_cv.wait_for(lock, s->keep_alive,
                                          [&] { return !s->tasks.empty() || s->shutting_down; });
    --s->idle;
    if (!woke) break;  // idle for keep_alive
  }
  --s->threads;
  s->done_cv.notify_all();
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(state_->mu);
  state_->shutting_down = true;
  state_->work_cv.notify_all();
  state_->done_cv.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::submit(std::function<void()> task) {
  std::unique_lock lock(state_->mu);
  state_->tasks.push_back(std::move(task));
  if (state_->tasks.size() <= state_->idle) {
    state_->work_cv.notify_one();
    return;
  }
  if (state_->threads >= state_->max_threads) return;  // queued for a busy thread
  ++state_->threads;
  try {
    std::thread(worker, state_).detach();
  } catch (const std::system_error&) {
    --state_->threads;
    if (state_->threads > 0) return;  // a running thread will pick it up
    std::function<void()> t = std::move(state_->tasks.back());
    state_->tasks.pop_back();
    lock.unlock();
    t();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace quorvane::server
