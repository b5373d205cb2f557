#pragma once

// The set of logged-in accounts: the digest of every account that is logged
// in on some connection, one entry each. Shared by every connection; made
// empty before the first connection and never destroyed.
//
// Thread safety: the set is reached only through a held accountList, which
// keeps the set's lock for as long as it lives. Lock order: this lock comes
// first of all; while it is held only the world's locks (locations, then the
// player list, then a client's write lock) may be taken, never the reverse.

#include <string>
#include <unordered_set>

#include "utils/sync/mutex.h"

namespace tarnhold::driver {

class accountList {
 public:
  // Takes the set; it is put back when the returned value goes away.
  [[nodiscard]] static accountList take();

  accountList(const accountList&) = delete;
  accountList& operator=(const accountList&) = delete;

  [[nodiscard]] bool contains(const std::string& digest) const;
  void add(const std::string& digest);
  void remove(const std::string& digest);

 private:
  struct shared {
    sync::Mutex mu;
    std::unordered_set<std::string> digests GUARDED_BY(mu);
  };
  static shared& theSet();

  // The reference is taken once the lock is held.
  explicit accountList(shared& s) NO_THREAD_SAFETY_ANALYSIS : lock_(s.mu), digests_(s.digests) {}

  sync::MutexLock lock_;
  std::unordered_set<std::string>& digests_;  // valid while lock_ is held
};

}  // namespace tarnhold::driver
