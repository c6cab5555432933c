/*
 * Runs queued tasks on a thread pool that grows on demand. spawn queues a task and starts a core
 * worker directly while fewer than `workers` exist. Beyond that, a supervisor thread adds extra
 * workers, up to max_threads, once the oldest task has waited grow_after with no idle thread. Core
 * workers wait indefinitely; extra ones leave after keep_alive without work. One mutex guards the
 * queue, the worker list and the idle_, running_, live_ and core_ counters.
 */
#include "cli/lib/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/util/log.h"

namespace quorvane::cli {
namespace {

constexpr std::string_view kLogTarget = "quorvane_cli::runtime";

// Each worker sets this to its runtime so that tasks can reach it through current(); it is null on
// other threads.
thread_local Runtime* t_current = nullptr;

}  // namespace

Result<std::unique_ptr<Runtime>> Runtime::create(Options options) {
  // A worker count of zero means one per hardware thread, with a floor of one because
  // hardware_concurrency may report 0. max_threads is raised to at least that count.
  if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
  options.max_threads = std::max(options.max_threads, options.workers);
  std::unique_ptr<Runtime> rt(new Runtime(options));
  try {
    // The supervisor holds a raw pointer to the runtime; the destructor joins it before anything
    // else is torn down.
    rt->supervisor_ = std::thread([r = rt.get()] { r->supervise(); });
  } catch (const std::system_error& e) {
    return Error(fmt::format("cannot start the runtime: {}", e.what()));
  }
  return rt;
}

Runtime::Runtime(Options options) : options_(options) {}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  supervisor_cv_.notify_all();
  // The supervisor is joined first, so it can start no new worker while the list is taken over
  // below.
  if (supervisor_.joinable()) supervisor_.join();
  // Workers run what is still queued, then leave.
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    // The list is taken under the lock but joined outside it, because exiting workers need mu_ to
    // update their counters.
    all.splice(all.end(), workers_);
  }
  for (auto& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void Runtime::start_worker_locked() {
  // The first `workers` threads are core threads and never time out; later ones are extra.
  const bool core = core_ < options_.workers;
  auto& w = workers_.emplace_back();
  // The new thread counts as idle from now on, so the queue's next task is
  // taken to be served and no second thread is started for it.
  ++idle_;
  try {
    // `self` points into a std::list, whose elements stay in place when others are added or
    // spliced, so the worker can later mark its own entry finished.
    w.thread = std::thread([this, self = &w, core] { worker_loop(self, core); });
  } catch (...) {
    // Undoes the reserved idle slot and the list entry before rethrowing, leaving the counters as
    // they were.
    --idle_;
    workers_.pop_back();
    throw;
  }
  ++live_;
  if (core) ++core_;
}

void Runtime::spawn(std::function<void()> task) {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mu_);
    queue_.push_back({std::chrono::steady_clock::now(), std::move(task)});
    reap_finished_locked(finished);
    if (idle_ > 0) work_cv_.notify_one();
    // Example: with one idle thread and two queued tasks, one task would be left waiting. A core
    // worker starts if fewer than `workers` exist; otherwise the supervisor is woken to time the
    // wait.
    if (queue_.size() > idle_) {
      if (core_ < options_.workers) {
        try {
          start_worker_locked();
        } catch (const std::system_error& e) {
          log::warn(kLogTarget, "cannot start a worker thread", {{"error", e.what()}});
        }
      } else {
        supervisor_cv_.notify_one();
      }
    }
  }
  // Finished threads are joined after the lock is released, so spawn does not block other users of
  // mu_ while joining.
  for (auto& w : finished) w.thread.join();
}

void Runtime::worker_loop(Worker* self, bool core) {
  t_current = this;
  std::unique_lock lock(mu_);
  --idle_;  // the slot reserved by start_worker_locked
  const auto has_work = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = true;
      if (core) {
        work_cv_.wait(lock, has_work);
      } else {
        // wait_for returns false only when keep_alive passes with an empty queue and no stop,
        // which retires the extra thread.
        woken = work_cv_.wait_for(lock, options_.keep_alive, has_work);
      }
      --idle_;
      if (!woken) break;
      continue;
    }
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    item.task();
    // Captured objects are destroyed before mu_ is retaken, so their destructors may call spawn
    // without deadlocking.
    item.task = nullptr;  // whatever the task captured goes outside the lock
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
  --live_;
  if (core) --core_;
  // Marked only after the counters drop; spawn, supervise or the destructor joins the thread
  // later.
  self->finished = true;
  supervisor_cv_.notify_one();
}

void Runtime::supervise() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::list<Worker> finished;
    reap_finished_locked(finished);
    if (!finished.empty()) {
      lock.unlock();
      for (auto& w : finished) w.thread.join();
      lock.lock();
      continue;
    }
    // When there are at least as many idle threads as queued tasks, every task is covered, so the
    // supervisor sleeps until notified.
    if (queue_.size() <= idle_) {
      supervisor_cv_.wait(lock);
      continue;
    }
    // A task is waiting and every thread is busy.
    const auto due = queue_.front().since + options_.grow_after;
    // Example: a task queued at time t with grow_after of 50 ms makes the supervisor sleep until
    // t+50 ms and then check again.
    if (std::chrono::steady_clock::now() < due) {
      supervisor_cv_.wait_until(lock, due);
      continue;
    }
    if (live_ >= options_.max_threads) {
      supervisor_cv_.wait_for(lock, options_.grow_after);
      continue;
    }
    try {
      start_worker_locked();
    } catch (const std::system_error& e) {
      log::warn(kLogTarget, "cannot start a worker thread", {{"error", e.what()}});
      supervisor_cv_.wait_for(lock, options_.grow_after);
    }
  }
}

void Runtime::reap_finished_locked(std::list<Worker>& out) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    // `next` is saved first because splice moves the node out of workers_.
    if (it->finished) out.splice(out.end(), workers_, it);
    it = next;
  }
}

void Runtime::wait_idle() {
  std::unique_lock lock(mu_);
  // Returns once the queue is empty and no task is running; a spawn made after this returns may
  // queue more work.
  idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mu_);
  return live_;
}

Runtime* Runtime::current() { return t_current; }

}  // namespace quorvane::cli
