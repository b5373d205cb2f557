/*
 * Checks who owns a file descriptor as Descriptor objects are moved, closed, released and
 * destroyed. Each test takes its descriptors from a fresh Pipe, notes the raw number before
 * ownership changes, and then asks the kernel through isOpen whether that number is still in use.
 */
#include "utils/os/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace tarnhold::os {
namespace {

static_assert(!std::is_copy_constructible_v<Descriptor>);
static_assert(!std::is_copy_assignable_v<Descriptor>);
static_assert(std::is_nothrow_move_constructible_v<Descriptor>);
static_assert(std::is_nothrow_move_assignable_v<Descriptor>);

// Only EBADF means closed; another fcntl error still counts as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = Descriptor(fds[0]);
      write = Descriptor(fds[1]);
    }
  }
  Descriptor read;
  Descriptor write;
};

TEST(Descriptor, MoveHandsOverTheDescriptorAndLeavesMinusOne) {
  Pipe p;
  ASSERT_TRUE(p.read.valid());
  const int fd = p.read.get();

  Descriptor moved(std::move(p.read));
  EXPECT_EQ(moved.get(), fd);
  EXPECT_EQ(p.read.get(), -1);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(p.read.valid());

  // Assigning over an open descriptor closes the one it held.
  const int other = p.write.get();
  moved = std::move(p.write);
  EXPECT_EQ(moved.get(), other);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_TRUE(isOpen(other));

  // Moving an object onto itself must not close what it holds, as closing the old descriptor first
  // would do.
  Descriptor& self = moved;
  moved = std::move(self);
  EXPECT_EQ(moved.get(), other);
  EXPECT_TRUE(isOpen(other));
}

TEST(Descriptor, ClosesOnceWhenAskedOrWhenItGoesAway) {
  Pipe p;
  const int fd = p.read.get();
  EXPECT_TRUE(p.read.Close().ok());
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(p.read.get(), -1);
  // A second Close neither reports an error nor touches the number, which
  // may belong to another file by now.
  Pipe reuse;
  // The kernel hands out the lowest free number, so reuse.read normally has the one just closed:
  // if fd was 3, it is 3 again, and a second real close would hit the new pipe.
  EXPECT_TRUE(p.read.Close().ok());
  EXPECT_TRUE(isOpen(reuse.read.get()));

  const int w = p.write.get();
  { Descriptor gone(std::move(p.write)); }
  EXPECT_FALSE(isOpen(w));

  // After release the number has no owner, so the test closes it by hand.
  const int kept = reuse.write.release();
  EXPECT_FALSE(reuse.write.valid());
  EXPECT_TRUE(isOpen(kept));
  ::close(kept);
}

TEST(Descriptor, CloseReportsTheSystemsError) {
  Pipe p;
  const int fd = p.read.get();
  ASSERT_EQ(::close(fd), 0);  // closed behind the owner's back
  // Releasing takes the number from p without closing it, so that only stale tries to close it.
  // Nothing may open a descriptor in between, or the number could be valid again.
  Descriptor stale(p.read.release());
  EXPECT_EQ(stale.Close().message(), "Bad file descriptor");
  EXPECT_FALSE(stale.valid());
}

}  // namespace
}  // namespace tarnhold::os
