#pragma once

// Test doubles for the world model: an issuer that records what it is sent,
// and RunCommand, which runs one line through the command cycle that a
// player's lines go through (command::Run).
//
// The server never takes its world apart (it lives as long as the process),
// but a test's world must go when the test binary ends, or the leak checker
// of the sanitizer build reports its reference cycles (support/unlink.h). So
// every location made through Make or LoadJar is remembered, and when the
// last test of the binary has run, those still alive are unlinked. Worlds
// built in other ways are taken apart by calling Unlink.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entities/location/location.h"
#include "entities/mobile/mobile.h"
#include "support/unlink.h"
#include "utils/command/command.h"
#include "utils/command/cycle.h"
#include "utils/format/format.h"
#include "utils/log/log.h"
#include "utils/messaging/messaging.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/recordjar/unmarshal.h"

namespace tarnhold::fixture {

// A mobile that records every message it receives, formatted the way a
// client would format it (without colour conversion), and forwards its
// broadcasts to where it stands, as a player does.
class RecordingIssuer : public mobile::Mobile,
                        public virtual messaging::Responder,
                        public virtual messaging::Broadcaster {
 public:
  void Respond(std::string_view format, const format::Values& any) override {
    received.push_back(format::Format(format, any));
  }
  void Broadcast(const thing::Things& omit, std::string_view format,
                 const format::Values& any) override {
    if (const auto l = Locate()) l->Broadcast(omit, format, any);
  }
  [[nodiscard]] std::string TypeName() const override { return "fixture.RecordingIssuer"; }

  std::vector<std::string> received;
};

namespace internal {

// The locations made by Make and LoadJar. Thread safety: guarded by mu.
struct madeLocations {
  std::mutex mu;
  std::vector<std::weak_ptr<location::Interface>> made;
};

inline madeLocations& made() {
  static auto* m = new madeLocations;  // never destroyed
  return *m;
}

inline void remember(const std::shared_ptr<location::Interface>& l) {
  if (!l) return;
  const std::lock_guard lock(made().mu);
  made().made.push_back(l);
}

}  // namespace internal

// Unlinks every location made by Make or LoadJar that is still alive, and
// forgets them all. REQUIRES: no other thread uses those locations.
inline void UnlinkWorlds() {
  std::vector<std::weak_ptr<location::Interface>> made;
  {
    const std::lock_guard lock(internal::made().mu);
    made.swap(internal::made().made);
  }
  for (const auto& w : made) {
    if (const auto l = w.lock()) Unlink(*l);
  }
}

namespace internal {

// Unlinks the worlds once every test has run: a world may be shared by the
// tests of a binary, so no earlier moment is safe.
class unlinkAtEnd final : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest&) override { UnlinkWorlds(); }
};

[[maybe_unused]] inline const bool unlinkAtEndAdded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new unlinkAtEnd);
  return true;
}();

}  // namespace internal

// Unmarshals a thing of type T from the given properties.
template <typename T>
std::shared_ptr<T> Make(recordjar::Record r) {
  auto t = std::make_shared<T>();
  recordjar::Decoder d(r);
  t->Unmarshal(d);
  if constexpr (std::is_base_of_v<location::Interface, T>) internal::remember(t);
  return t;
}

// A plain place, a recording person and a plain thing, with the given name,
// a short description and no aliases.
inline std::shared_ptr<location::Basic> Place(const std::string& name,
                                              const std::string& description = "A place.") {
  return Make<location::Basic>({{"name", name}, {":data:", description}, {"aliases", ""}});
}

inline std::shared_ptr<RecordingIssuer> Person(const std::string& name) {
  return Make<RecordingIssuer>({{"name", name}, {":data:", "Someone."}, {"aliases", ""}});
}

inline std::shared_ptr<thing::Thing> Object(const std::string& name) {
  return Make<thing::Thing>({{"name", name}, {":data:", "Something."}, {"aliases", ""}});
}

// Reads record jar text and loads it as one world file is loaded (both
// phases); returns the file's reference map.
inline recordjar::Refs LoadJar(std::string_view text) {
  std::istringstream in{std::string(text)};
  recordjar::ReadResult read = recordjar::Read(in);
  recordjar::Refs refs = recordjar::UnmarshalJar(read.jar);
  for (const auto& [ref, u] : refs) {
    internal::remember(std::dynamic_pointer_cast<location::Interface>(u));
  }
  return refs;
}

// What LoadJarLogging loaded, and the log lines it kept.
struct LoggedLoad {
  recordjar::Refs refs;
  std::vector<std::string> lines;
};

// LoadJar with the log captured while it loads: the lines that `keep`
// accepts, in the order they were logged, come back beside the reference
// map. REQUIRES: no log::CaptureForTesting is alive.
inline LoggedLoad LoadJarLogging(std::string_view text,
                                 const std::function<bool(std::string_view)>& keep) {
  LoggedLoad loaded;
  log::CaptureForTesting capture;
  loaded.refs = LoadJar(text);
  for (auto& line : capture.Lines()) {
    if (keep(line)) loaded.lines.push_back(std::move(line));
  }
  return loaded;
}

// The entity loaded under `ref`, as a T; nullptr if there is none or it is
// not a T.
template <typename T>
std::shared_ptr<T> Find(const recordjar::Refs& refs, const std::string& ref) {
  const auto it = refs.find(ref);
  return it == refs.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
}

// Called after each attempt has been processed, with the locks of that
// attempt still held and before anything is flushed.
using AttemptObserver = std::function<void(int attempt, const command::Command& cmd)>;

// Runs `line` for `issuer` through the command cycle, with the issuer's
// location as the first lock set and the issuer as the handler. Returns the
// number of attempts.
inline int RunCommand(const std::shared_ptr<RecordingIssuer>& issuer, std::string_view line,
                      const AttemptObserver& afterAttempt = {}) {
  command::Command cmd = command::New(issuer, line);
  cmd.AddLock(issuer->Locate());
  int attempts = 0;
  command::Run(cmd, [&](command::Command& c) {
    const bool handled = issuer->Process(c);
    ++attempts;
    if (afterAttempt) afterAttempt(attempts, c);
    return handled;
  });
  return attempts;
}

}  // namespace tarnhold::fixture
