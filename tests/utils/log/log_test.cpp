#include "utils/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tarnhold::log {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Standard error pointed at a pipe for the life of the object. Nothing reads
// the pipe until StartReading; Finish flushes the log, puts standard error
// back and returns everything that went through the pipe.
class StderrPipe {
 public:
  StderrPipe() {
    Flush();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    read_ = fds[0];
  }
  ~StderrPipe() { (void)Finish(); }
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  [[nodiscard]] bool ok() const { return read_ >= 0 && saved_ >= 0; }

  void StartReading() {
    if (reader_.joinable() || read_ < 0) return;
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(read_, buf, sizeof buf);
        if (n > 0) {
          text_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          return;
        }
      }
    });
  }

  std::string Finish() {
    if (saved_ < 0) return text_;
    StartReading();
    Flush();
    ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
    ::close(saved_);
    saved_ = -1;
    if (reader_.joinable()) reader_.join();
    ::close(read_);
    read_ = -1;
    return text_;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
  std::thread reader_;
  std::string text_;  // written by reader_ until it is joined
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "(no line feed)");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A log line: date, time, file:line and the message.
const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([a-z_.]+):(\d+): (.*)$)");

struct Parsed {
  std::string file;
  int line = 0;
  std::string message;
};

// The lines of `text`, each checked against the log's format.
std::vector<Parsed> Parse(const std::string& text) {
  std::vector<Parsed> out;
  for (const std::string& line : SplitLines(text)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    if (m.empty()) continue;
    out.push_back({m[1], std::stoi(m[2]), m[3]});
  }
  return out;
}

TEST(LogTest, LinesOfManyThreadsReachStderrWholeAndInTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  StderrPipe pipe;
  ASSERT_TRUE(pipe.ok());
  pipe.StartReading();
  const int where = __LINE__ + 1;
  TLOG("100% %s %d, without values");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) TLOG("thread %d line %d %s", t, i, std::string(i % 90, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  const std::vector<Parsed> lines = Parse(pipe.Finish());

  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  EXPECT_EQ(lines[0].file, "log_test.cpp");
  EXPECT_EQ(lines[0].line, where);
  EXPECT_EQ(lines[0].message, "100% %s %d, without values");
  std::vector<int> next(kThreads, 0);
  const std::regex message(R"(thread (\d+) line (\d+) (x*))");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k].message, m, message)) << lines[k].message;
    const int t = std::stoi(m[1]);
    const int i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]++) << "thread " << t;
    EXPECT_EQ(m[3].length(), i % 90);
  }
}

// Standard error that takes nothing: logging goes on at full speed, the
// lines that find the queue full are dropped, and once standard error takes
// lines again the log says how many went missing, where they went missing.
TEST(LogTest, AStuckStderrNeverHoldsUpALoggerAndDroppedLinesAreCounted) {
  const std::string padding(80, '.');
  // Enough to fill the pipe and the queue twice over.
  const int total = static_cast<int>(2 * kQueueBytes / (padding.size() + 40));
  StderrPipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread logger([&] {
    for (int i = 0; i < total; ++i) TLOG("flood %d %s", i, padding);
    done.set_value();
  });
  const bool returned = finished.wait_for(60s) == std::future_status::ready;
  pipe.StartReading();  // lets the writer go on, and a stuck logger too
  logger.join();
  ASSERT_TRUE(returned) << "logging waited for standard error";

  const std::vector<Parsed> lines = Parse(pipe.Finish());
  const std::regex flood(R"(flood (\d+) \.+)");
  const std::regex notice(R"(Log queue full, lines dropped: (\d+))");
  int written = 0, dropped = 0, notices = 0;
  int expected = 0;  // the number of the next flood line
  for (const Parsed& p : lines) {
    std::smatch m;
    if (std::regex_match(p.message, m, notice)) {
      EXPECT_EQ(p.file, "log.cpp");
      const int n = std::stoi(m[1]);
      EXPECT_GT(n, 0);
      dropped += n;
      expected += n;
      ++notices;
    } else {
      ASSERT_TRUE(std::regex_match(p.message, m, flood)) << p.message;
      EXPECT_EQ(std::stoi(m[1]), expected) << "a line went missing without a notice";
      expected = std::stoi(m[1]) + 1;
      ++written;
    }
  }
  EXPECT_GT(notices, 0);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(written + dropped, total);
}

TEST(LogTest, SilencedStderrHoldsBackTheLogAndLosesTheChatter) {
  StderrPipe pipe;
  ASSERT_TRUE(pipe.ok());
  pipe.StartReading();
  TLOG("before");
  RunWithStderrSilenced([] {
    std::fputs("chatter through stdio\n", stderr);
    (void)!::write(STDERR_FILENO, "chatter through write\n", 22);
    TLOG("while silenced");
  });
  TLOG("after");
  std::vector<std::string> messages;
  for (const Parsed& p : Parse(pipe.Finish())) messages.push_back(p.message);
  EXPECT_THAT(messages, ElementsAre("before", "while silenced", "after"));
}

TEST(LogTest, CaptureTakesTheMessagesBeforeEachCallReturns) {
  StderrPipe pipe;
  ASSERT_TRUE(pipe.ok());
  pipe.StartReading();
  {
    CaptureForTesting capture;
    TLOG("first %s", "one");
    EXPECT_THAT(capture.Lines(), ElementsAre("first one"));
    TLOG("second %d%%", 2);
    EXPECT_THAT(capture.Lines(), ElementsAre("first one", "second 2%"));
    capture.Clear();
    EXPECT_THAT(capture.Lines(), IsEmpty());
  }
  TLOG("not captured");
  std::vector<std::string> messages;
  for (const Parsed& p : Parse(pipe.Finish())) messages.push_back(p.message);
  EXPECT_THAT(messages, ElementsAre("not captured"));
}

// A child made by fork has no writer thread of its own: it writes its
// lines itself, and Flush there does not wait for a writer that is not
// there. What the parent had queued is written once, by the parent.
TEST(LogTest, AForkedChildLogsWithoutTheWriterThread) {
  StderrPipe pipe;
  ASSERT_TRUE(pipe.ok());
  pipe.StartReading();
  TLOG("parent before fork");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    TLOG("child %d", 1);
    Flush();
    TLOG("child %d", 2);
    Flush();
    ::_exit(0);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TLOG("parent after fork");
  std::vector<std::string> messages;
  for (const Parsed& p : Parse(pipe.Finish())) messages.push_back(p.message);
  // The parent's first line may be written before or after the child's.
  std::vector<std::string> parent, child;
  for (const auto& m : messages) (m.starts_with("parent") ? parent : child).push_back(m);
  EXPECT_THAT(parent, ElementsAre("parent before fork", "parent after fork"));
  EXPECT_THAT(child, ElementsAre("child 1", "child 2"));
}

}  // namespace
}  // namespace tarnhold::log
