// RwMutex: a reader-writer lock on which a waiting writer holds back readers
// that arrive after it. std::shared_mutex on glibc lets readers in while a
// writer waits, so a steady stream of overlapping readers can keep a writer
// out for as long as it lasts.
//
// Meets the SharedMutex requirements (std::shared_lock, std::unique_lock,
// std::lock_guard). Not recursive: a thread holding it for reading must not
// take it for reading again (a writer waiting in between would deadlock).
#pragma once

#include <pthread.h>

namespace quorvane {

class RwMutex {
 public:
  RwMutex() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwMutex() { pthread_rwlock_destroy(&rw_); }
  RwMutex(const RwMutex&) = delete;
  RwMutex& operator=(const RwMutex&) = delete;

  void lock() { pthread_rwlock_wrlock(&rw_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
  void unlock() { pthread_rwlock_unlock(&rw_); }
  void lock_shared() { pthread_rwlock_rdlock(&rw_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&rw_); }

 private:
  pthread_rwlock_t rw_;
};

}  // namespace quorvane
