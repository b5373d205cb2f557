#pragma once

// Mutex: std::mutex with clang's thread-safety annotations, so that the
// lock contracts written in headers (GUARDED_BY, REQUIRES) are checked when
// the code is built with clang -Wthread-safety. Not re-entrant.

#include <mutex>

#if defined(__clang__)
#define TH_ANNOTATE(x) __attribute__((x))
#else
#define TH_ANNOTATE(x)
#endif

#define CAPABILITY(x) TH_ANNOTATE(capability(x))
#define SCOPED_CAPABILITY TH_ANNOTATE(scoped_lockable)
#define GUARDED_BY(x) TH_ANNOTATE(guarded_by(x))
#define PT_GUARDED_BY(x) TH_ANNOTATE(pt_guarded_by(x))
#define REQUIRES(...) TH_ANNOTATE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TH_ANNOTATE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TH_ANNOTATE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TH_ANNOTATE(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TH_ANNOTATE(no_thread_safety_analysis)

namespace tarnhold::sync {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// A Mutex as the lockable that std::condition_variable_any waits with. The
// analysis cannot follow a lock taken and released inside the wait, so the
// caller holds the mutex (through a MutexLock) around the wait.
class Waitable {
 public:
  explicit Waitable(Mutex& mu) : mu_(mu) {}
  void lock() NO_THREAD_SAFETY_ANALYSIS { mu_.Lock(); }
  void unlock() NO_THREAD_SAFETY_ANALYSIS { mu_.Unlock(); }

 private:
  Mutex& mu_;
};

}  // namespace tarnhold::sync
