/*
 * Stores values through an Encoder and compares the whole record it was made from, including a
 * name that was already set.
 */
#include "utils/recordjar/encoder.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnhold::recordjar {
namespace {

TEST(Encoder, StoresIntoTheRecordItViews) {
  Record r = {{"name", "old"}};
  const Encoder e(r);
  e.String("name", "  Bob the Brave \t");
  e.Keyword("type", " player ");
  e.Keyword("ref", "\u00E9t\u00E9");
  // The text holds whole seconds, so the 999 milliseconds are dropped and not rounded up to
  // 15:04:06.
  e.Time("created", std::chrono::system_clock::time_point{std::chrono::seconds{1136214245}} +
                        std::chrono::milliseconds{999});
  EXPECT_EQ(r, (Record{{"name", "Bob the Brave"},
                       {"type", "PLAYER"},
                       {"ref", "\u00C9T\u00C9"},
                       {"created", "Mon, 02 Jan 2006 15:04:05 UTC"}}));
}

}  // namespace
}  // namespace tarnhold::recordjar
