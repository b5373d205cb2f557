#pragma once

// RecordingSender: a connection for tests that records what it is given.
// Each Send keeps its format as given, how many values came with it, the
// text they make together and a sequence number that orders the messages
// of every sender in the process; each Echo keeps its switch and how many
// messages had been sent before it.
//
// Thread safety: every operation may be called from any thread (other
// players' commands send from their own threads). Each record list has its
// own lock, and every read of one copies under that lock, so a test may
// read while others send; an Echo racing a Send from another thread may
// count that message or not.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/format/format.h"
#include "utils/sender/sender.h"
#include "utils/sync/mutex.h"
#include "utils/text/text.h"

namespace tarnhold::fixture {

class RecordingSender final : public sender::Interface {
 public:
  struct sent {
    std::string format;
    std::size_t values;
    std::string text;
    std::uint64_t seq;
  };
  struct echo {
    bool on;
    std::size_t after;  // messages sent before it
    friend bool operator==(const echo&, const echo&) = default;
    friend std::ostream& operator<<(std::ostream& os, const echo& e) {
      return os << (e.on ? "on" : "off") << " after " << e.after;
    }
  };

  // What a message's text is: as formatted, or colourised as well, the way
  // the terminal receives it (folding and the prompt are left out).
  enum class Text { kFormatted, kColorized };

  // A list of records in the order they came. Thread safety: guarded by
  // its own lock; reads return copies.
  template <typename T>
  class records {
   public:
    [[nodiscard]] std::size_t size() const {
      const sync::MutexLock lock(mu_);
      return items_.size();
    }
    // REQUIRES: i < size().
    [[nodiscard]] T operator[](std::size_t i) const {
      const sync::MutexLock lock(mu_);
      return items_.at(i);
    }
    // REQUIRES: size() > 0.
    [[nodiscard]] T back() const {
      const sync::MutexLock lock(mu_);
      return items_.back();
    }
    [[nodiscard]] std::vector<T> all() const {
      const sync::MutexLock lock(mu_);
      return items_;
    }
    friend bool operator==(const records& r, const std::vector<T>& want) { return r.all() == want; }
    friend std::ostream& operator<<(std::ostream& os, const records& r) {
      return os << ::testing::PrintToString(r.all());
    }

   private:
    friend class RecordingSender;
    records() = default;
    // Appends what `make` returns, made under the lock.
    template <typename Make>
    void add(Make&& make) {
      const sync::MutexLock lock(mu_);
      items_.push_back(std::forward<Make>(make)());
    }
    void clear() {
      const sync::MutexLock lock(mu_);
      items_.clear();
    }

    mutable sync::Mutex mu_;
    std::vector<T> items_ GUARDED_BY(mu_);
  };

  explicit RecordingSender(std::string name, Text text = Text::kFormatted)
      : name_(std::move(name)), text_(text) {}

  std::string Prompt(std::string newPrompt) override {
    const sync::MutexLock lock(mu_);
    return std::exchange(prompt_, std::move(newPrompt));
  }
  void Send(std::string_view format, const format::Values& any) override {
    std::string shown = format::Format(format, any);
    if (text_ == Text::kColorized) shown = text::Colorize(shown);
    sends.add([&] {
      return sent{std::string(format), any.size(), std::move(shown), nextSeq_.fetch_add(1)};
    });
  }
  void Echo(bool on) override {
    const std::size_t after = sends.size();
    echoes.add([&] { return echo{on, after}; });
  }
  void Colour(bool on) override {
    colours.add([&] { return on; });
  }
  [[nodiscard]] std::string String() const override { return name_; }

  // The texts of every message, in order.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const sent& s : sends.all()) out.push_back(s.text);
    return out;
  }
  // Forgets every message, echo and colour switch recorded so far.
  void Clear() {
    sends.clear();
    echoes.clear();
    colours.clear();
  }

  records<sent> sends;
  records<echo> echoes;
  records<bool> colours;  // each Colour switch, in order

 private:
  static inline std::atomic<std::uint64_t> nextSeq_{1};
  const std::string name_;
  const Text text_;
  sync::Mutex mu_;
  std::string prompt_ GUARDED_BY(mu_);
};

}  // namespace tarnhold::fixture
