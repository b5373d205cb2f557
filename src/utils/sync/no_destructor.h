#pragma once

// NoDestructor<T>: a T built in place on first use and never destroyed, for
// the globals that threads may still use while the process ends (the
// registry, the player list, the logged-in accounts, the logger). Declared
// as a function-local static,
//
//   Registry& registry() {
//     static sync::NoDestructor<Registry> r;
//     return *r;
//   }
//
// it is built the first time the function runs, exactly once however many
// threads call it, so it is ready for any caller, a static initialiser of
// another file included. Its own destructor is trivial: nothing is queued to
// run at exit, and the T is left as it stands. Neither copyable nor movable.
//
// Thread safety: building as above; using the T is as safe as T itself.

#include <new>
#include <type_traits>
#include <utility>

namespace tarnhold::sync {

template <typename T>
class NoDestructor {
 public:
  // Builds the T from `args`. A NoDestructor is never one of them, so it is
  // neither copied nor moved.
  template <typename... Args>
  requires(!(std::is_same_v<std::remove_cvref_t<Args>, NoDestructor> ||
             ...)) explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  [[nodiscard]] T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  [[nodiscard]] const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tarnhold::sync
