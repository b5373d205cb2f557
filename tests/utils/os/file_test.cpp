/*
 * Runs the file functions against real files, links, FIFOs and a pipe, and compares descriptors,
 * errno values and exact error texts with what is wanted. The fixture gives its tests a scratch
 * directory to create things in and removes it afterwards. Two tests do without it: one reads a
 * pipe on a second thread while signals interrupt the read, the other hands WriteAll a scripted
 * write call, so that interruptions, a full disk and a call without progress can be played at
 * will.
 */
#include "utils/os/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarnhold::os {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so the tests can reuse names such as
// "file" without meeting one another's files.
class FileTest : public ::testing::Test {
 protected:
  FileTest() {
    std::string tmpl = (fs::temp_directory_path() / "os_test.XXXXXX").string();
    // mkdtemp overwrites the six X's in place, hence the writable string. On failure dir_ stays
    // empty, which SetUp then reports, since ASSERT macros cannot be used in a constructor.
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~FileTest() override {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // A fatal failure here keeps the test body from running. With an empty dir_, path("x") would be
  // plain "x", a file in the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch directory"; }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before its path is returned. A file already there is emptied first.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return path(name);
  }

  fs::path dir_;
};

TEST_F(FileTest, OpenAndCreateNewNameThePathInTheirErrors) {
  const std::string missing = path("missing");
  const std::string taken = write("taken", "x");
  const std::string missingDir = path("no/such");
  // The calls run while the table is being filled, in the order of the rows; the loop below only
  // compares their results.
  struct {
    std::string what;
    OpenResult got;
    int wantErrno;
    std::string wantErr;
  } cases[] = {
      {"open missing", Open(missing, O_RDONLY), ENOENT,
       "open " + missing + ": No such file or directory"},
      {"create over a file", CreateNew(taken, 0600), EEXIST, "open " + taken + ": File exists"},
      {"create in no folder", CreateNew(missingDir, 0600), ENOENT,
       "open " + missingDir + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.got.fd.valid());
    EXPECT_EQ(c.got.errnum, c.wantErrno);
    EXPECT_EQ(c.got.err.message(), c.wantErr);
  }

  const OpenResult made = CreateNew(path("new"), 0600);
  ASSERT_TRUE(made.err.ok()) << made.err.message();
  EXPECT_TRUE(made.fd.valid());
  EXPECT_EQ(made.errnum, 0);
  EXPECT_NE(::fcntl(made.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // Never through a symbolic link, even to a name that is free.
  fs::create_symlink(path("free"), path("link"));
  EXPECT_EQ(CreateNew(path("link"), 0600).errnum, EEXIST);
  // This asks for the link's target by its own name, so a file created through the link would show
  // up here.
  EXPECT_FALSE(fs::exists(path("free")));
}

TEST_F(FileTest, ReadAllStopsPastItsLimit) {
  constexpr std::size_t kLimit = 20000;  // more than one read's worth
  // The limit itself is still allowed: 20000 bytes come back whole, 20001 are too many.
  struct {
    std::size_t size;
    bool wantTooLarge;
  } cases[] = {
      {0, false}, {kLimit - 1, false}, {kLimit, false}, {kLimit + 1, true}, {3 * kLimit, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, '\0');
    // As 7 is odd, the pattern passes through all 256 byte values, zero among them, before it
    // repeats. Content cut at a NUL byte would therefore be noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string p = write("file", bytes);
    const OpenResult f = Open(p, O_RDONLY);
    ASSERT_TRUE(f.err.ok());
    const ReadAllResult r = ReadAll(f.fd, p, kLimit);
    EXPECT_TRUE(r.err.ok());
    EXPECT_EQ(r.tooLarge, c.wantTooLarge);
    // Too large a file yields no content at all, not the part that fits. Comparing inside
    // EXPECT_TRUE keeps a failure from printing thousands of binary bytes.
    EXPECT_TRUE(r.content == (c.wantTooLarge ? "" : bytes));
  }
}

// A regular file is read from where its descriptor stands, so there may be
// less left of it than its size; the limit counts what is read.
TEST_F(FileTest, ReadAllReadsARegularFileFromWhereItsDescriptorStands) {
  std::string bytes(3 * 8192 + 17, '\0');
  // 8192 % 23 is 4, so the letters do not line up with blocks of 8192 bytes: a block read twice or
  // out of order changes the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  const std::string p = write("file", bytes);
  struct {
    off_t offset;
    // In the last row the file has 24593 bytes but only 8000 are left after the offset, exactly
    // the limit. Comparing the limit with the file's size would wrongly refuse it. The row before
    // starts at the end and must give empty content without an error.
    std::size_t limit;
  } cases[] = {
      {0, kNoLimit},
      {5, kNoLimit},
      {static_cast<off_t>(bytes.size()), kNoLimit},
      {static_cast<off_t>(bytes.size() - 8000), 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const OpenResult f = Open(p, O_RDONLY);
    ASSERT_TRUE(f.err.ok());
    ASSERT_EQ(::lseek(f.fd.get(), c.offset, SEEK_SET), c.offset);
    const ReadAllResult r = ReadAll(f.fd, p, c.limit);
    EXPECT_TRUE(r.err.ok());
    EXPECT_FALSE(r.tooLarge);
    EXPECT_TRUE(r.content == bytes.substr(static_cast<std::size_t>(c.offset)));
  }
}

// Opening a directory for reading succeeds; it is the read that fails, so the message begins with
// "read" and not "open".
TEST_F(FileTest, ReadAllOfADirectoryNamesThePath) {
  const std::string d = dir_.string();
  const OpenResult f = Open(d, O_RDONLY);
  ASSERT_TRUE(f.err.ok());
  const ReadAllResult r = ReadAll(f.fd, d);
  EXPECT_EQ(r.err.message(), "read " + d + ": Is a directory");
  EXPECT_EQ(r.content, "");
  EXPECT_FALSE(r.tooLarge);
}

// Everything but a regular file of one name is refused at the name, without
// waiting and without touching what a link points to.
TEST_F(FileTest, ReplaceRegularRefusesAllButARegularFileOfItsOwn) {
  const std::string target = write("target", "precious");
  fs::create_symlink(target, path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("read fifo").c_str(), 0600), 0);
  // A nonblocking open for reading succeeds without a writer. While this reader is held, opening
  // the FIFO for writing no longer fails with ENXIO, so that row reaches the check of the file's
  // type. It has to outlive the loop.
  const OpenResult reader = Open(path("read fifo"), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(reader.err.ok()) << reader.err.message();
  fs::create_directory(path("dir"));
  // Now the target has two names, and emptying it through one would empty it under the other as
  // well.
  fs::create_hard_link(target, path("hard"));
  struct {
    std::string name;
    int wantErrno;
    // For EINVAL and EMLINK the reason is a text of its own, not the system's words for that
    // errno.
    std::string wantReason;
  } cases[] = {
      {path("link"), ELOOP, "Too many levels of symbolic links"},
      {path("dangling"), ELOOP, "Too many levels of symbolic links"},
      {path("fifo"), ENXIO, "No such device or address"},  // no reader: no wait
      {path("read fifo"), EINVAL, "not a regular file"},
      {path("dir"), EISDIR, "Is a directory"},
      {"/dev/null", EINVAL, "not a regular file"},
      {path("hard"), EMLINK, "the file has other links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenResult r = ReplaceRegular(c.name, 0600);
    EXPECT_FALSE(r.fd.valid());
    EXPECT_EQ(r.errnum, c.wantErrno);
    EXPECT_EQ(r.err.message(), "open " + c.name + ": " + c.wantReason);
  }
  // ReplaceRegular empties a file it accepts, so this content would be lost had any of the names
  // leading to the target been let through.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  EXPECT_TRUE(fs::is_fifo(path("fifo")));
  EXPECT_TRUE(fs::is_directory(path("dir")));
}

TEST_F(FileTest, ReplaceRegularCreatesPrivatelyOrEmptiesTheFileThere) {
  const std::string made = path("made");
  const OpenResult f = ReplaceRegular(made, 0600);
  ASSERT_TRUE(f.err.ok()) << f.err.message();
  EXPECT_NE(::fcntl(f.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // Whatever the umask, no bit beyond the owner's read and write.
  EXPECT_EQ(fs::status(made).permissions() & ~(fs::perms::owner_read | fs::perms::owner_write),
            fs::perms::none);

  const std::string old = write("old", "an older profile");
  const OpenResult g = ReplaceRegular(old, 0600);
  ASSERT_TRUE(g.err.ok()) << g.err.message();
  // The old content is gone as soon as the call returns, before anything is written.
  EXPECT_EQ(fs::file_size(old), 0u);
  // The descriptor's path reaches this file even once the name is another's.
  fs::rename(old, path("moved"));
  // The old name now belongs to a second file. If DescriptorPath led back through that name, the
  // open below would truncate this one.
  std::ofstream(old) << "planted later";
  const OpenResult again = Open(DescriptorPath(g.fd), O_WRONLY | O_TRUNC);
  ASSERT_TRUE(again.err.ok()) << again.err.message();
  // Here "moved" is just the name for error messages; the bytes go to the descriptor.
  ASSERT_TRUE(WriteAll(again.fd.get(), "moved", "written").ok());
  std::ifstream moved(path("moved"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "written");
  std::ifstream planted(old);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "planted later");
}

// At namespace scope because the handler, a lambda turned into a plain function pointer, cannot
// capture anything.
std::atomic<int> interrupts{0};

// A signal that interrupts a blocked read (no SA_RESTART), so that the read
// returns EINTR and ReadAll must try again.
TEST(ReadAll, ReadsAPipeToItsEndThroughInterruptions) {
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = [](int) { interrupts.fetch_add(1); };
  sigemptyset(&sa.sa_mask);
  // The handler must be in place before the first signal is sent: by default SIGUSR2 ends the
  // process. The previous action is kept and put back at the end.
  ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Descriptor in(fds[0]);
  Descriptor out(fds[1]);

  ReadAllResult got;
  // Tells the main thread that the reader is running and about to call ReadAll, so the signals are
  // not spent on a thread still starting up.
  std::atomic<bool> started{false};
  std::thread reader([&] {
    started = true;
    got = ReadAll(in, "pipe");
  });
  while (!started) std::this_thread::yield();

  // The reader waits for the first byte; every signal lands in that wait or
  // just before it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline turns signals that never arrive into a failed expectation below instead of an
  // endless loop.
  while (interrupts < 5 && std::chrono::steady_clock::now() < deadline) {
    ::pthread_kill(reader.native_handle(), SIGUSR2);
    // Several pending SIGUSR2 merge into one, so the pause gives the handler time to run and count
    // before the next is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string bytes = "first part, second part";
  // The first 11 bytes are "first part,". The signal that follows can interrupt ReadAll when it
  // already holds data, which it must keep.
  ASSERT_EQ(::write(out.get(), bytes.data(), 11), 11);
  ::pthread_kill(reader.native_handle(), SIGUSR2);
  ASSERT_EQ(::write(out.get(), bytes.data() + 11, bytes.size() - 11),
            static_cast<ssize_t>(bytes.size() - 11));
  (void)out.Close();
  // The write end had to be closed first, or the reader would wait for an end that never comes.
  // Only after the join may `got` be read here, as the thread fills it without a lock.
  reader.join();
  ::sigaction(SIGUSR2, &old, nullptr);

  EXPECT_GE(interrupts.load(), 5);
  EXPECT_TRUE(got.err.ok()) << got.err.message();
  EXPECT_EQ(got.content, bytes);
}

TEST(WriteAll, WritesEveryByteOrSaysWhyNot) {
  const std::string bytes(100, 'x');
  // Fails the way write(2) does, with -1 and the reason in errno.
  auto failWith = [](int errnum) -> ssize_t {
    errno = errnum;
    return -1;
  };
  struct {
    std::string what;
    WriteCall write;
    std::string wantErr;
    std::size_t wantWritten;
  } cases[] = {
      {"small pieces, interrupted at times",
       [&, n = 0](int, const void*, std::size_t count) mutable -> ssize_t {
         // Calls 3, 6, 9 and so on are interrupted, the others take up to 7 bytes. Offered all
         // that remains each time, 100 bytes need 15 successful calls, the last for 2 bytes, and
         // so 22 calls with 7 interruptions.
         if (++n % 3 == 0) return failWith(EINTR);
         return static_cast<ssize_t>(std::min<std::size_t>(count, 7));
       },
       "", 100},
      {"disk fills after a piece",
       [&, n = 0](int, const void*, std::size_t) mutable -> ssize_t {
         // The first call takes 60 of the 100 bytes and the next one fails. A call that returns 0,
         // as in the row after this, must end in an error too, since retrying could go on forever.
         return ++n == 1 ? 60 : failWith(ENOSPC);
       },
       "write f: No space left on device", 60},
      {"no progress", [](int, const void*, std::size_t) -> ssize_t { return 0; },
       "write f: short write", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t written = 0;
    // WriteAll returns only an error, so this wrapper adds up what the scripted call accepted;
    // results of 0 and -1 add nothing.
    const WriteCall counting = [&](int fd, const void* buf, std::size_t count) {
      const ssize_t n = c.write(fd, buf, count);
      if (n > 0) written += static_cast<std::size_t>(n);
      return n;
    };
    // The descriptor can be -1 because the scripted calls ignore it.
    EXPECT_EQ(WriteAll(-1, "f", bytes, counting).message(), c.wantErr);
    EXPECT_EQ(written, c.wantWritten);
  }
}

TEST_F(FileTest, WriteAllWritesTheFile) {
  const std::string p = path("out");
  const OpenResult f = CreateNew(p, 0600);
  ASSERT_TRUE(f.err.ok());
  const std::string bytes(70000, 'y');
  EXPECT_TRUE(WriteAll(f.fd.get(), p, bytes).ok());
  // The size is right while the descriptor is still open, as write(2) leaves nothing behind in a
  // buffer of the process.
  EXPECT_EQ(fs::file_size(p), bytes.size());
  EXPECT_EQ(WriteAll(-1, p, "z").message(), "write " + p + ": Bad file descriptor");
}

}  // namespace
}  // namespace tarnhold::os
