#include "core/store/sqlite/write_gate.h"

namespace quorvane::store {

void WriteGate::lock() { take(/*ahead=*/false); }

void WriteGate::lock_ahead() { take(/*ahead=*/true); }

void WriteGate::take(bool ahead) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(mu_);
  if (owner_ == me) {
    ++depth_;
    return;
  }
  if (depth_ == 0 && head_ == nullptr) {
    owner_ = me;
    depth_ = 1;
    return;
  }
  Waiter w;
  w.thread = me;
  if (ahead) {
    w.next = head_;
    head_ = &w;
    if (tail_ == nullptr) tail_ = &w;
  } else {
    (tail_ ? tail_->next : head_) = &w;
    tail_ = &w;
  }
  w.wake.wait(lock, [&w] { return w.granted; });
  // unlock() made this thread the owner before waking it.
}

void WriteGate::unlock() {
  std::lock_guard lock(mu_);
  if (--depth_ > 0) return;
  Waiter* next = head_;
  if (next == nullptr) {
    owner_ = std::thread::id();
    return;
  }
  head_ = next->next;
  if (head_ == nullptr) tail_ = nullptr;
  owner_ = next->thread;
  depth_ = 1;
  next->granted = true;
  // Under the lock: once it sees `granted` the waiter returns and its
  // condition variable is gone.
  next->wake.notify_one();
}

std::size_t WriteGate::queued() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Waiter* w = head_; w != nullptr; w = w->next) ++n;
  return n;
}

}  // namespace quorvane::store
