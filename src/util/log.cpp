/*
 * Turns messages into timestamped one-line log records and writes them on a background thread.
 * Write flattens the message with OneLine and copies it to an active Capture. It then formats the
 * line and pushes it into the current Writer's byte-bounded queue. The writer thread drains the
 * queue in batches into a Sink, normally a RotatingFile, optionally doubled on standard error by
 * Tee. Lines lost to a full queue or a failed write are counted and later reported as a warning
 * line. Start makes the writer once and Shutdown waits a bounded time for it to drain.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace tessaro::log {
namespace {

constexpr const char* kTag = "[tessaro]";
// A queued line costs its length plus this, and Push refuses a line once the total would pass
// maxQueuedBytes.
constexpr std::size_t kLineOverhead = 64;  // bookkeeping of a queued line, roughly

const char* LevelName(Level l) {
  switch (l) {
    case Level::Warning: return "Warning";
    case Level::Error: return "Error";
    // Every level other than Warning and Error is named Information.
    default: return "Information";
  }
}

// "2024-05-01 10:20:30:123 [TID 4711][Information] message [tessaro]\n", local time.
std::string FormatLine(Level level, const std::string& message) {
  // The stamp is taken when Write formats the line, before queuing, not when the thread writes it.
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char head[96];
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d:%03d [TID %ld][%s] ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms),
                static_cast<long>(::gettid()), LevelName(level));
  std::string line = head;
  line += message;
  line += ' ';
  line += kTag;
  line += '\n';
  return line;
}

class RotatingFile : public Sink {
 public:
  RotatingFile(std::string path, std::size_t maxBytes, int keep)
      : path_(std::move(path)), maxBytes_(maxBytes), keep_(keep) {}
  ~RotatingFile() override { CloseFile(); }

  bool Write(const std::string& line) override {
    if (fd_ < 0 && !OpenFile()) return false;
    // Rotation happens before a line that would pass maxBytes, but only when the file already
    // holds something, so a line longer than maxBytes still goes into an empty file; maxBytes 0
    // turns rotation off.
    if (maxBytes_ > 0 && size_ > 0 && size_ + line.size() > maxBytes_) Rotate();
    // Rotate may have failed to open the new file.
    if (fd_ < 0) return false;
    // A line cut short by an earlier failure is ended first, so that the
    // next line starts a line of its own.
    if (cut_ && !WriteAll("\n")) return Failed();
    cut_ = false;
    if (!WriteAll(line)) return Failed();
    return true;
  }

 private:
  bool OpenFile() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd_ < 0) return false;
    struct stat st{};
    // The size of an existing file counts toward the limit; it is 0 when fstat fails.
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    return true;
  }
  void CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Opened again for the next line: the folder may come back, the disk may
  // have room again.
  bool Failed() {
    CloseFile();
    return false;
  }
  bool WriteAll(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      // Interrupted writes are retried; partial writes are continued from where they stopped.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // cut_ is set only when part of the text already reached the file.
        if (done > 0) cut_ = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
      size_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Rotate() {
    CloseFile();
    std::error_code ec;
    namespace fs = std::filesystem;
    auto archived = [&](int i) { return path_ + "." + std::to_string(i); };
    if (keep_ > 0) {
      fs::remove(archived(keep_ - 1), ec);
      // With keep 3: ".2" is removed, ".1" becomes ".2", ".0" becomes ".1" and the live file
      // becomes ".0". Errors are ignored through ec.
      for (int i = keep_ - 2; i >= 0; --i) fs::rename(archived(i), archived(i + 1), ec);
      fs::rename(path_, archived(0), ec);
    } else {
      fs::remove(path_, ec);
    }
    // The new file starts empty, so no line-ending is owed.
    cut_ = false;
    OpenFile();
  }

  std::string path_;
  std::size_t maxBytes_;
  int keep_;
  int fd_ = -1;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// The file, and standard error in DEBUG mode.
class Tee : public Sink {
 public:
  explicit Tee(std::unique_ptr<Sink> file) : file_(std::move(file)) {}
  bool Write(const std::string& line) override {
    // Standard error gets every line; the result is only the file's.
    std::cerr << line << std::flush;
    return file_->Write(line);
  }

 private:
  std::unique_ptr<Sink> file_;
};

// The writer thread and its queue. The thread keeps the state alive, so a
// writer left behind by Shutdown never touches freed memory.
struct Writer {
  std::unique_ptr<Sink> sink;
  Options options;

  std::mutex m;
  std::condition_variable work;      // lines queued, or stopping
  std::condition_variable progress;  // lines handled, or finished
  std::deque<std::string> queue;
  std::size_t queuedBytes = 0;
  std::uint64_t queued = 0;   // lines ever queued
  std::uint64_t handled = 0;  // lines ever taken from the queue and handled
  bool stop = false;
  bool finished = false;
  std::atomic<bool> abandoned{false};
  std::atomic<std::uint64_t> dropped{0};  // not yet reported
  std::thread thread;

  bool Put(const std::string& line) {
    try {
      // A throwing sink counts as a failed line, so the writer thread never dies of it.
      return sink->Write(line);
    } catch (...) {
      return false;
    }
  }

  // Reports earlier losses before the line; a line that cannot be written
  // (or whose report cannot) joins the count.
  void WriteOne(const std::string& line) {
    // exchange reads and clears in one step, so losses counted by Push meanwhile are kept for the
    // next report.
    if (const std::uint64_t lost = dropped.exchange(0); lost > 0) {
      const std::string report = FormatLine(
          Level::Warning, "Log: " + std::to_string(lost) +
                              " linha(s) descartada(s) por falha de gravação ou fila cheia");
      if (!Put(report)) {
        // The line itself is also counted lost, as it is not tried once its report failed.
        dropped += lost + 1;
        return;
      }
    }
    if (!Put(line)) ++dropped;
  }

  void Run() {
    std::deque<std::string> batch;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      work.wait(lock, [this] { return stop || !queue.empty(); });
      if (queue.empty()) break;  // stopping and nothing left
      // The whole queue is taken in one lock hold, and queuedBytes starts over, so callers can
      // queue again while the batch is written outside the lock.
      batch.swap(queue);
      queuedBytes = 0;
      lock.unlock();
      std::size_t n = 0;
      for (const std::string& line : batch) {
        // Once abandoned, the rest of the batch is counted as dropped, not written.
        if (abandoned) break;
        WriteOne(line);
        ++n;
      }
      dropped += batch.size() - n;
      batch.clear();
      lock.lock();
      // handled grows only by lines tried, which Flush compares with queued.
      handled += n;
      progress.notify_all();
      if (abandoned) break;
    }
    // The count of a loss at the very end still reaches the file when it can.
    if (!abandoned && dropped > 0) {
      lock.unlock();
      const std::uint64_t lost = dropped.exchange(0);
      if (!Put(FormatLine(Level::Warning, "Log: " + std::to_string(lost) +
                                              " linha(s) descartada(s) por falha de gravação ou fila cheia")))
        dropped += lost;
      lock.lock();
    }
    finished = true;
    progress.notify_all();
  }

  void Push(std::string line) {
    const std::size_t cost = line.size() + kLineOverhead;
    {
      std::lock_guard<std::mutex> lock(m);
      // After stop is set every new line is refused and counted as dropped.
      if (stop || queuedBytes + cost > options.maxQueuedBytes) {
        ++dropped;
        return;
      }
      queuedBytes += cost;
      queue.push_back(std::move(line));
      ++queued;
    }
    work.notify_one();
  }
};

std::mutex g_mutex;  // guards g_writer and the capture list
std::shared_ptr<Writer> g_writer;
std::vector<Capture::Line>* g_capture = nullptr;

// The copy keeps the writer alive for the caller after g_mutex is released, even if Shutdown takes
// it away meanwhile.
std::shared_ptr<Writer> CurrentWriter() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_writer;
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  // "%0*X" pads the upper-case hex to `digits` places: 0x1B with 2 gives "\x1B".
  std::snprintf(buf, sizeof buf, "%s%0*X", prefix, digits, value);
  out += buf;
}

}  // namespace

std::unique_ptr<Sink> FileSink(const std::string& path, std::size_t maxBytes, int keep) {
  return std::make_unique<RotatingFile>(path, maxBytes, keep);
}

void Init(const std::string& folder, bool console) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(folder) / "logs";
  std::error_code ec;
  // A folder that cannot be made is not reported here; each file write then fails and is counted
  // as dropped.
  fs::create_directories(dir, ec);
  std::unique_ptr<Sink> sink = FileSink((dir / "MVC_TESSARO.log").string());
  if (console) sink = std::make_unique<Tee>(std::move(sink));
  Start(std::move(sink));
}

void Start(std::unique_ptr<Sink> sink, const Options& options) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second Start is ignored and its sink is destroyed with the argument.
  if (g_writer) return;
  auto w = std::make_shared<Writer>();
  w->sink = std::move(sink);
  w->options = options;
  // The lambda holds a shared_ptr, so the Writer outlives g_writer while its thread runs.
  w->thread = std::thread([w] { w->Run(); });
  g_writer = std::move(w);
}

void Shutdown() {
  std::shared_ptr<Writer> w;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Taking g_writer out first makes every later Write skip this writer; Start can then make a
    // new one.
    w.swap(g_writer);
  }
  if (!w) return;
  std::unique_lock<std::mutex> lock(w->m);
  w->stop = true;
  w->work.notify_all();
  // done is false when shutdownWait passed before the thread set finished.
  const bool done = w->progress.wait_for(lock, w->options.shutdownWait, [&] { return w->finished; });
  lock.unlock();
  if (done) {
    w->thread.join();
  } else {
    // Stuck in a write (a hung disk): leave it; it ends at its next line.
    w->abandoned = true;
    w->thread.detach();
  }
}

bool Flush(std::chrono::milliseconds wait) {
  std::shared_ptr<Writer> w = CurrentWriter();
  if (!w) return true;
  std::unique_lock<std::mutex> lock(w->m);
  // Only lines queued before this call are waited for; the result is false on timeout and true
  // when they were handled or the writer finished.
  const std::uint64_t target = w->queued;
  return w->progress.wait_for(lock, wait, [&] { return w->handled >= target || w->finished; });
}

std::uint64_t DroppedLines() {
  std::shared_ptr<Writer> w = CurrentWriter();
  // The count falls back to 0 once the writer thread reports it.
  return w ? w->dropped.load() : 0;
}

std::string OneLine(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    switch (c) {
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendHex(out, "\\x", c, 2);
      continue;
    }
    // The Unicode line breaks NEL (U+0085), LS (U+2028) and PS (U+2029).
    if (c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x85) {
      out += "\\u0085";
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < message.size() && static_cast<unsigned char>(message[i + 1]) == 0x80) {
      const auto c2 = static_cast<unsigned char>(message[i + 2]);
      if (c2 == 0xA8 || c2 == 0xA9) {
        // The third byte picks the code point: 0xA8 gives 0x2000 + 0 + 0x28 = 0x2028, and 0xA9
        // gives 0x2029.
        AppendHex(out, "\\u", 0x2000u + (c2 - 0xA8u) + 0x28u, 4);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

void Write(Level level, std::string_view message) {
  std::string text = OneLine(message);
  std::shared_ptr<Writer> w;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The capture gets the escaped message without the time, thread and level head; with no writer
    // the message is only captured.
    if (g_capture) g_capture->push_back({level, text});
    w = g_writer;
  }
  if (w) w->Push(FormatLine(level, text));
}

namespace {
std::vector<Capture::Line> g_captureLines;
}

Capture::Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A second Capture clears the lines of the first, and the destructor of either ends capturing
  // for both.
  g_captureLines.clear();
  g_capture = &g_captureLines;
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capture = nullptr;
  g_captureLines.clear();
}

// Returns a copy taken under the lock, so the caller may read it while other threads log.
std::vector<Capture::Line> Capture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_captureLines;
}

std::vector<std::string> Capture::Messages() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<std::string> out;
  for (const auto& l : g_captureLines) out.push_back(l.message);
  return out;
}

bool Capture::Contains(std::string_view message) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& l : g_captureLines)
    if (l.message == message) return true;
  return false;
}

void Capture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_captureLines.clear();
}

}  // namespace tessaro::log
