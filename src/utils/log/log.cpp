#include "utils/log/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "utils/os/descriptor.h"
#include "utils/sync/mutex.h"
#include "utils/sync/no_destructor.h"

namespace tarnhold::log {

namespace {

// "YYYY/MM/DD HH:MM:SS " of the current second, made again only when the
// second changes. One per thread, so that formatting takes no lock.
struct TimePrefix {
  std::int64_t second = std::numeric_limits<std::int64_t>::min();
  std::size_t size = 0;
  char text[32] = {};
};
thread_local TimePrefix timePrefix;

// The whole line as it is written into `out`: time, base name of `file`,
// line number, message and line feed.
void FormatLineInto(std::string& out, const char* file, int line, std::string_view message) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  TimePrefix& prefix = timePrefix;
  if (prefix.second != static_cast<std::int64_t>(now)) {
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const auto end = fmt::format_to_n(prefix.text, sizeof prefix.text - 1,
                                      "{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    prefix.size = std::min(end.size, sizeof prefix.text - 1);
    prefix.second = static_cast<std::int64_t>(now);
  }
  const char* slash = std::strrchr(file, '/');
  const std::string_view base = slash ? slash + 1 : file;
  char number[16];
  const auto [numberEnd, ignored] = std::to_chars(number, number + sizeof number, line);
  const std::string_view lineNumber(number, static_cast<std::size_t>(numberEnd - number));

  out.clear();
  out.reserve(prefix.size + base.size() + 1 + lineNumber.size() + 2 + message.size() + 1);
  out.append(prefix.text, prefix.size);
  out.append(base);
  out += ':';
  out.append(lineNumber);
  out.append(": ");
  out.append(message);
  out += '\n';
}

std::string FormatLine(const char* file, int line, std::string_view message) {
  std::string out;
  FormatLineInto(out, file, line, message);
  return out;
}

// Writes all of `text` to standard error, retrying interrupted and partial
// writes and waiting for a descriptor that was left non-blocking. Gives up
// on any other error: there is nowhere else to report it.
void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{STDERR_FILENO, POLLOUT, 0};
      (void)::poll(&pfd, 1, -1);
    } else {
      return;
    }
  }
}

// The queue between the logging threads and standard error, and the thread
// that writes it. Never destroyed.
class Sink {
 public:
  static Sink& Get() {
    static sync::NoDestructor<Sink> sink;
    return *sink;
  }

  void Push(std::string_view line) EXCLUDES(mu_);
  // Waits until every entry queued before the call is written, or until
  // `deadline` if there is one.
  void Flush(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
      EXCLUDES(mu_);
  void Silenced(const std::function<void()>& fn) EXCLUDES(mu_, silence_);

 private:
  friend class sync::NoDestructor<Sink>;

  // Queued entries: the lines one after another in `text`, and per entry
  // where its line ends there; or, when dropped is not 0, the place of
  // that many dropped lines (which take no text). Two of these take turns
  // as the queue and the batch being written, so that once they have grown,
  // queueing a line allocates nothing and no line's memory is freed by
  // another thread than the one that made it.
  struct Mark {
    std::size_t end = 0;
    std::uint64_t dropped = 0;
  };
  struct Entries {
    std::string text;
    std::vector<Mark> marks;
  };

  // How long a pause waits for the line being written. A write that takes
  // longer is stuck in the kernel on the descriptor it started with, and
  // pointing standard error elsewhere does not change where it goes.
  static constexpr auto kPauseWait = std::chrono::seconds(1);
  // How long the end of the program waits for the queue to be written.
  static constexpr auto kExitWait = std::chrono::seconds(2);
  // How long the writer lets lines gather before it writes them, unless
  // kGatherBytes are queued sooner or someone waits for the queue.
  static constexpr auto kGather = std::chrono::milliseconds(1);
  static constexpr std::size_t kGatherBytes = 64 << 10;
  // The most bytes of whole lines that one write takes (a longer line goes
  // alone): on a pipe a write of up to PIPE_BUF bytes is never mixed with
  // another writer's, so the lines stay whole there too, while a burst of
  // lines costs one system call per few dozen lines instead of one each.
  static constexpr std::size_t kWriteBytes = PIPE_BUF;
  // The room of the batch kept after it was written.
  static constexpr std::size_t kKeepBytes = 1 << 20;

  Sink();
  // The writer thread.
  void run() EXCLUDES(mu_);
  // Takes everything queued and writes it, whole lines per write, with mu_ released
  // meanwhile; stops early when a pause begins. The lines being written
  // still count against kQueueBytes.
  // REQUIRES: nothing is paused or being written.
  void writeQueued(sync::Waitable& lock) REQUIRES(mu_);
  // Without a writer thread: the caller writes what is queued, unless
  // another thread already does (it then writes this line too).
  void writeInline(sync::Waitable& lock) REQUIRES(mu_);
  // Before a batch, the writer lets a burst of lines gather for up to
  // kGather. Meanwhile writerWaiting_ stays false, so no logging thread
  // wakes it: during a burst they make no system call for the writer, and
  // one batch fills many writes instead of a few lines each.
  void gather(sync::Waitable& lock) REQUIRES(mu_);
  // After a writer or a pause finished: wakes whoever waits for it.
  void notifyProgress() REQUIRES(mu_);

  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();

  // Lock order: silence_ before mu_. Both are leaves otherwise: nothing
  // else is taken while they are held, and mu_ is never held during a
  // write.
  sync::Mutex silence_;  // serialises RunWithStderrSilenced
  sync::Mutex mu_;
  std::condition_variable_any work_;      // the writer waits here for entries
  std::condition_variable_any progress_;  // Flush and a pause wait here

  Entries queue_ GUARDED_BY(mu_);
  std::size_t queuedBytes_ GUARDED_BY(mu_) = 0;  // queued or being written
  std::uint64_t queued_ GUARDED_BY(mu_) = 0;     // entries ever queued
  std::uint64_t done_ GUARDED_BY(mu_) = 0;       // entries taken off and written
  bool writing_ GUARDED_BY(mu_) = false;         // lines are being written
  bool paused_ GUARDED_BY(mu_) = false;          // standard error is silenced
  std::atomic<bool> pausing_{false};             // paused_, for writeQueued
  bool writerWaiting_ GUARDED_BY(mu_) = false;
  int progressWaiters_ GUARDED_BY(mu_) = 0;
  // No writer thread (a forked child, or a thread that could not start):
  // logging threads write the queue themselves.
  bool inline_ GUARDED_BY(mu_) = false;
  // The entries being written. Used only by the thread that set writing_.
  Entries batch_;
};

Sink::Sink() {
  ::pthread_atfork(&Sink::beforeFork, &Sink::afterForkInParent, &Sink::afterForkInChild);
  // A program that ends through exit() gets its last lines written too,
  // unless standard error takes nothing for a while.
  std::atexit([] { Get().Flush(std::chrono::steady_clock::now() + kExitWait); });
  try {
    std::thread([this] { run(); }).detach();
  } catch (const std::system_error&) {
    sync::MutexLock lock(mu_);
    inline_ = true;
  }
}

void Sink::Push(std::string_view line) {
  sync::MutexLock guard(mu_);
  std::vector<Mark>& marks = queue_.marks;
  if (queuedBytes_ > 0 && queuedBytes_ + line.size() > kQueueBytes) {
    // Consecutive drops share one entry, so the notice stands where the
    // dropped lines would have.
    if (!marks.empty() && marks.back().dropped > 0) {
      ++marks.back().dropped;
      return;
    }
    marks.push_back(Mark{queue_.text.size(), 1});
  } else {
    queuedBytes_ += line.size();
    queue_.text.append(line);
    marks.push_back(Mark{queue_.text.size(), 0});
  }
  ++queued_;
  if (inline_) {
    sync::Waitable lock(mu_);
    writeInline(lock);
  } else if (writerWaiting_) {
    work_.notify_one();
  }
}

void Sink::writeQueued(sync::Waitable& lock) {
  Entries& batch = batch_;
  batch.text.clear();
  batch.marks.clear();
  std::swap(batch, queue_);
  writing_ = true;
  lock.unlock();
  const std::string_view text = batch.text;
  const std::vector<Mark>& marks = batch.marks;
  std::size_t written = 0;
  std::size_t begin = 0;  // where the first line not yet written starts
  while (written < marks.size()) {
    if (pausing_.load(std::memory_order_acquire)) break;
    if (marks[written].dropped > 0) {
      WriteToStderr(FormatLine(__FILE__, __LINE__,
                               format::Sprintf("Log queue full, lines dropped: %d",
                                               {format::Value(marks[written].dropped)})));
      ++written;
      continue;
    }
    // Whole lines, as many as fit in kWriteBytes (a longer line alone).
    std::size_t end = marks[written].end;
    for (++written; written < marks.size() && marks[written].dropped == 0 &&
                    marks[written].end - begin <= kWriteBytes;
         ++written) {
      end = marks[written].end;
    }
    WriteToStderr(text.substr(begin, end - begin));
    begin = end;
  }
  lock.lock();
  if (written < marks.size()) {
    // A pause stops the batch between two writes; the rest goes back in
    // front.
    Entries rest;
    rest.text.assign(text.substr(begin));
    rest.text.append(queue_.text);
    for (std::size_t i = written; i < marks.size(); ++i) {
      rest.marks.push_back(Mark{marks[i].end - begin, marks[i].dropped});
    }
    const std::size_t shift = text.size() - begin;
    for (const Mark& m : queue_.marks) rest.marks.push_back(Mark{m.end + shift, m.dropped});
    queue_ = std::move(rest);
  }
  // A burst's worth of room is not kept for good.
  if (batch.text.capacity() > kKeepBytes) batch = Entries();
  queuedBytes_ -= begin;
  done_ += written;
  writing_ = false;
  notifyProgress();
}

void Sink::writeInline(sync::Waitable& lock) {
  while (!writing_ && !paused_ && !queue_.marks.empty()) writeQueued(lock);
}

void Sink::notifyProgress() {
  if (progressWaiters_ > 0) progress_.notify_all();
}

void Sink::run() {
  // A reader that went away ends the writes with EPIPE, not the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  sync::MutexLock guard(mu_);
  sync::Waitable lock(mu_);
  for (;;) {
    gather(lock);
    while (queue_.marks.empty() || paused_) {
      writerWaiting_ = true;
      work_.wait(lock);
      writerWaiting_ = false;
    }
    writeQueued(lock);
  }
}

void Sink::gather(sync::Waitable& lock) {
  const auto until = std::chrono::steady_clock::now() + kGather;
  while (!paused_ && progressWaiters_ == 0 && queue_.text.size() < kGatherBytes) {
    if (work_.wait_until(lock, until) == std::cv_status::timeout) break;
  }
}

void Sink::Flush(std::optional<std::chrono::steady_clock::time_point> deadline) {
  sync::MutexLock guard(mu_);
  sync::Waitable lock(mu_);
  const std::uint64_t target = queued_;
  ++progressWaiters_;
  // The writer may be letting lines gather: it need not wait any longer.
  work_.notify_one();
  while (done_ < target) {
    if (inline_) writeInline(lock);
    if (done_ >= target) break;
    if (!deadline) {
      progress_.wait(lock);
    } else if (progress_.wait_until(lock, *deadline) == std::cv_status::timeout) {
      break;
    }
  }
  --progressWaiters_;
}

void Sink::Silenced(const std::function<void()>& fn) {
  sync::MutexLock serial(silence_);
  {
    sync::MutexLock guard(mu_);
    sync::Waitable lock(mu_);
    paused_ = true;
    pausing_.store(true, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + kPauseWait;
    ++progressWaiters_;
    while (writing_ && progress_.wait_until(lock, deadline) == std::cv_status::no_timeout) {
    }
    --progressWaiters_;
  }
  std::fflush(stderr);
  os::Descriptor saved(::dup(STDERR_FILENO));
  os::Descriptor devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (saved.valid() && devnull.valid()) {
    ::dup2(devnull.get(), STDERR_FILENO);
    (void)devnull.Close();
    fn();
    std::fflush(stderr);
    ::dup2(saved.get(), STDERR_FILENO);
    (void)saved.Close();
  } else {
    // Cannot silence: run it anyway rather than skip the work.
    (void)saved.Close();
    (void)devnull.Close();
    fn();
  }
  sync::MutexLock guard(mu_);
  paused_ = false;
  pausing_.store(false, std::memory_order_release);
  if (inline_) {
    sync::Waitable lock(mu_);
    writeInline(lock);
  } else if (writerWaiting_) {
    work_.notify_one();
  }
}

// The queue is kept consistent across fork: no thread is inside it then.
void Sink::beforeFork() NO_THREAD_SAFETY_ANALYSIS { Get().mu_.Lock(); }

void Sink::afterForkInParent() NO_THREAD_SAFETY_ANALYSIS { Get().mu_.Unlock(); }

// The child has only the forking thread: no writer, and the waits of the
// parent's threads are not its own. What the parent had queued is the
// parent's to write.
void Sink::afterForkInChild() NO_THREAD_SAFETY_ANALYSIS {
  Sink& s = Get();
  new (&s.work_) std::condition_variable_any;
  new (&s.progress_) std::condition_variable_any;
  s.queue_.text.clear();
  s.queue_.marks.clear();
  s.queuedBytes_ = 0;
  s.done_ = s.queued_;
  s.writing_ = false;
  s.paused_ = false;
  s.pausing_.store(false);
  s.writerWaiting_ = false;
  s.progressWaiters_ = 0;
  s.inline_ = true;
  s.mu_.Unlock();
}

// SetDiscard's switch; constant-initialised, so usable before any other
// initialiser has run.
constinit std::atomic<bool> discarding{false};

struct Capture {
  sync::Mutex mu;
  std::atomic<bool> active{false};  // lines holds a value
  std::optional<std::vector<std::string>> lines GUARDED_BY(mu);
};

Capture& TheCapture() {
  static sync::NoDestructor<Capture> capture;
  return *capture;
}

}  // namespace

void Write(const char* file, int line, std::string_view message) {
  if (discarding.load(std::memory_order_relaxed)) return;
  Capture& c = TheCapture();
  if (c.active.load(std::memory_order_acquire)) {
    sync::MutexLock lock(c.mu);
    if (c.lines) {
      c.lines->emplace_back(message);
      return;
    }
  }
  // Reused: formatting a line allocates nothing once it has grown.
  thread_local std::string text;
  FormatLineInto(text, file, line, message);
  Sink::Get().Push(text);
}

bool WritePlain(const char* file, int line, std::string_view fmt,
                std::span<const format::PlainValue> values) {
  if (discarding.load(std::memory_order_relaxed)) return true;
  // Reused, as Write's line is: a plain message allocates nothing.
  thread_local std::string message;
  message.clear();
  if (!format::AppendPlain(message, fmt, values)) return false;
  Write(file, line, message);
  return true;
}

void SetDiscard(bool discard) { discarding.store(discard, std::memory_order_relaxed); }

void RunWithStderrSilenced(const std::function<void()>& fn) { Sink::Get().Silenced(fn); }

void Flush() { Sink::Get().Flush(); }

CaptureForTesting::CaptureForTesting() {
  Capture& c = TheCapture();
  sync::MutexLock lock(c.mu);
  c.lines.emplace();
  c.active.store(true, std::memory_order_release);
}

CaptureForTesting::~CaptureForTesting() {
  Capture& c = TheCapture();
  sync::MutexLock lock(c.mu);
  c.lines.reset();
  c.active.store(false, std::memory_order_release);
}

std::vector<std::string> CaptureForTesting::Lines() const {
  Capture& c = TheCapture();
  sync::MutexLock lock(c.mu);
  return c.lines ? *c.lines : std::vector<std::string>{};
}

void CaptureForTesting::Clear() {
  Capture& c = TheCapture();
  sync::MutexLock lock(c.mu);
  if (c.lines) c.lines->clear();
}

}  // namespace tarnhold::log
