// WriteGate: the lock that the writers of one process take before they ask
// SQLite for the database's write lock.
//
// Threads that meet at SQLite's write lock back off in its busy handler,
// which sleeps 1 to 100 ms between tries and serves no one in order: under
// many writers a few of them wait a hundred times longer than the rest. At
// the gate they queue instead and are let in one at a time, first come first
// served, each woken as soon as the one before it leaves.
//
// The gate is reentrant: a thread that holds it may take it again (a write
// that calls another write), and must release it as often. It is a
// BasicLockable, for std::lock_guard and std::unique_lock. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace quorvane::store {

class WriteGate {
 public:
  WriteGate() = default;
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

  // Waits until every thread that asked before has held and released the gate.
  void lock();
  // Waits only for the thread that holds the gate now: ahead of every thread
  // queued. For a short hold that the queued writers themselves wait on (a
  // restart of the log).
  void lock_ahead();
  void unlock();

  // How many threads are waiting for the gate now.
  std::size_t queued();

 private:
  // A queued thread, on its own stack; the gate is handed to it directly.
  struct Waiter {
    std::thread::id thread;
    std::condition_variable wake;
    bool granted = false;
    Waiter* next = nullptr;
  };

  void take(bool ahead);

  std::mutex mu_;
  std::thread::id owner_;  // no thread while the gate is free
  int depth_ = 0;          // how often the owner took it
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

}  // namespace quorvane::store
