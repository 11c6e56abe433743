#pragma once
// Process logger: files in <exe dir>/logs, a new file after 2000 KB, 5 older files
// kept, written from its own thread, UTF-8. Lines: time, thread id, level, message, tag.
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::log {

enum class Level { Info, Warning, Error };

// Starts the file logger below `folder` (the executable's folder). When `console`
// is true every line is mirrored to standard error (DEBUG mode).
void Init(const std::string& folder, bool console);
// Flushes and stops the writer thread. Safe to call more than once.
void Shutdown();

void Write(Level level, std::string_view message);
inline void Info(std::string_view m) { Write(Level::Info, m); }
inline void Warning(std::string_view m) { Write(Level::Warning, m); }
inline void Error(std::string_view m) { Write(Level::Error, m); }

// Test aid: while an instance lives, every line written (from any thread) is
// also kept in memory, in order.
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
