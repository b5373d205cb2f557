#pragma once

// dynamic_cast for the loader's hot paths, where the same few classes are
// cast to the same interface hundreds of thousands of times: the cast is
// made once per most-derived class and remembered as the distance from the
// source to the target subobject, which every complete object of that class
// shares. A class the cast fails for is remembered as failing. A class not
// among the last few remembered takes dynamic_cast, so the result is always
// dynamic_cast's own.
//
// Thread safety: each thread remembers its own classes; usable from any
// thread.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace tarnhold::recordjar {

template <typename To, typename From>
requires std::is_polymorphic_v<From> To* CachedCast(From* from) {
  static_assert(std::is_const_v<To> || !std::is_const_v<From>, "CachedCast drops const");
  if (from == nullptr) return nullptr;
  using Byte = std::conditional_t<std::is_const_v<From>, const char, char>;
  using Void = std::conditional_t<std::is_const_v<From>, const void, void>;
  struct Entry {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;
    bool ok = false;
  };
  constexpr std::size_t kEntries = 4;
  thread_local Entry entries[kEntries];
  thread_local std::size_t next = 0;
  const std::type_info* type = &typeid(*from);
  for (const Entry& e : entries) {
    if (e.type != type) continue;
    if (!e.ok) return nullptr;
    return static_cast<To*>(static_cast<Void*>(reinterpret_cast<Byte*>(from) + e.offset));
  }
  To* to = dynamic_cast<To*>(from);
  Entry& e = entries[next++ % kEntries];
  e.type = type;
  e.ok = to != nullptr;
  e.offset =
      to != nullptr ? reinterpret_cast<const char*>(to) - reinterpret_cast<const char*>(from) : 0;
  return to;
}

// The same for a shared pointer: the result shares ownership with `from`.
template <typename To, typename From>
std::shared_ptr<To> CachedPointerCast(const std::shared_ptr<From>& from) {
  To* to = CachedCast<To>(from.get());
  if (to == nullptr) return nullptr;
  return std::shared_ptr<To>(from, to);
}

}  // namespace tarnhold::recordjar
