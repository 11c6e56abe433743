#pragma once
// Process logger: files in <exe dir>/logs, a new file after 2000 KB, 5 older files
// kept, written from its own thread, UTF-8. Lines: time, thread id, level, message, tag.
//
// A message is always one line: CR, LF and the other control characters in it
// are written escaped ("\r", "\n", "\t", "\x1B"), so a value taken from a
// request cannot start a line of its own.
//
// Logging never blocks the caller on the disk and never grows without bound:
// lines wait for the writer in a queue of bounded size; a line that finds the
// queue full, or that the writer cannot write (disk full, folder gone), is
// dropped and counted, and the first line written afterwards is preceded by
// one warning line giving the count.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::log {

enum class Level { Info, Warning, Error };

// Where the writer thread puts finished lines (each ends with "\n").
class Sink {
 public:
  virtual ~Sink() = default;
  // False (or an exception) when the line could not be written; it is then
  // counted as dropped.
  virtual bool Write(const std::string& line) = 0;
};

// The log file: appended with plain writes; a write that fails is reported,
// never retried, and the file is opened again for the next line. Past
// `maxBytes` the file becomes <path>.0 (older ones <path>.1 ... up to
// `keep` files) and a new one starts.
std::unique_ptr<Sink> FileSink(const std::string& path, std::size_t maxBytes = 2000 * 1024, int keep = 5);

struct Options {
  // Bytes of lines waiting for the writer; a line beyond it is dropped.
  std::size_t maxQueuedBytes = 4 * 1024 * 1024;
  // How long Shutdown waits for the writer to finish the queued lines.
  std::chrono::milliseconds shutdownWait{2000};
};

// Starts the file logger below `folder` (the executable's folder). When `console`
// is true every line is mirrored to standard error (DEBUG mode).
void Init(const std::string& folder, bool console);
// Starts the logger with another destination (tests, tools). No-op when a
// logger is already running.
void Start(std::unique_ptr<Sink> sink, const Options& options = {});
// Stops the writer thread after it wrote the queued lines, waiting at most
// Options::shutdownWait; a writer still stuck in a write is left behind.
// Safe to call more than once.
void Shutdown();
// Waits (at most `wait`) until every line logged before the call went to the
// destination or was dropped. True when it did.
bool Flush(std::chrono::milliseconds wait = std::chrono::seconds(2));
// Lines dropped and not yet reported in the log.
std::uint64_t DroppedLines();

void Write(Level level, std::string_view message);
inline void Info(std::string_view m) { Write(Level::Info, m); }
inline void Warning(std::string_view m) { Write(Level::Warning, m); }
inline void Error(std::string_view m) { Write(Level::Error, m); }

// The message as it is logged: one line, control characters escaped.
std::string OneLine(std::string_view message);

// Test aid: while an instance lives, every line written (from any thread) is
// also kept in memory, in order (the message as logged, see OneLine).
class Capture {
 public:
  struct Line {
    Level level;
    std::string message;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Line> Lines() const;
  std::vector<std::string> Messages() const;
  bool Contains(std::string_view message) const;  // exact match of a whole message
  void Clear();
};

}  // namespace tessaro::log
