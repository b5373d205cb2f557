#pragma once

// The set of logged-in accounts: the digest of every account that is logged
// in on some connection, one entry each. Shared by every connection; made
// empty before the first connection and never destroyed.
//
// Thread safety: the set is reached only through a held accountList, which
// keeps the set's lock for as long as it lives. Lock order: this lock comes
// first of all; while it is held only the world's locks (locations, then the
// player list, then a client's write lock) may be taken, never the reverse.

#include <mutex>
#include <string>
#include <unordered_set>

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
    std::mutex mu;
    std::unordered_set<std::string> digests;  // guarded by mu
  };
  static shared& theSet();

  explicit accountList(shared& s) : lock_(s.mu), digests_(s.digests) {}

  std::lock_guard<std::mutex> lock_;
  std::unordered_set<std::string>& digests_;  // guarded by lock_
};

}  // namespace tarnhold::driver
