#pragma once

// Unique identifiers. Every thing gets a new UID each time it is
// unmarshalled; identity everywhere in the world model is equality of UIDs.

#include <cstdint>

namespace tarnhold::uid {

using UID = std::uint64_t;

// The uid interface. Classes inherit it virtually, so that one object can
// satisfy several interfaces that all include it.
class Interface {
 public:
  virtual ~Interface() = default;
  // Whether `other` has the same identifier.
  [[nodiscard]] bool IsAlso(const Interface& other) const { return other.UniqueId() == UniqueId(); }
  [[nodiscard]] virtual UID UniqueId() const = 0;
};

// What a command's lock set holds: a lockable thing with an identifier.
class UIDLocker : public virtual Interface {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// The identifier source: 1 first, then 2, 3, ...; never the same value twice,
// whichever threads take them. Safe from every thread.
[[nodiscard]] UID Next();

}  // namespace tarnhold::uid
