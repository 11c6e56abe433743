#include "util/log.h"

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include <iostream>
#include <mutex>

namespace tessaro::log {
namespace {

std::mutex g_mutex;  // guards g_async and the capture list
Poco::AutoPtr<Poco::AsyncChannel> g_async;
std::vector<Capture::Line>* g_capture = nullptr;

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S:%i [TID %I][%p] %t [tessaro]";

Poco::Message::Priority ToPriority(Level l) {
  switch (l) {
    case Level::Warning: return Poco::Message::PRIO_WARNING;
    case Level::Error: return Poco::Message::PRIO_ERROR;
    default: return Poco::Message::PRIO_INFORMATION;
  }
}

}  // namespace

void Init(const std::string& folder, bool console) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_async) return;
  Poco::Path dir(folder);
  dir.makeDirectory().pushDirectory("logs");
  Poco::File(dir).createDirectories();

  Poco::AutoPtr<Poco::FileChannel> file(new Poco::FileChannel);
  file->setProperty("path", Poco::Path(dir, "MVC_TESSARO.log").toString());
  file->setProperty("rotation", "2000 K");
  file->setProperty("archive", "number");
  file->setProperty("purgeCount", "5");
  file->setProperty("times", "local");
  file->setProperty("flush", "false");

  Poco::AutoPtr<Poco::PatternFormatter> fmt(new Poco::PatternFormatter(kPattern));
  fmt->setProperty("times", "local");
  Poco::AutoPtr<Poco::SplitterChannel> split(new Poco::SplitterChannel);
  split->addChannel(new Poco::FormattingChannel(fmt, file));
  if (console) split->addChannel(new Poco::FormattingChannel(fmt, new Poco::ConsoleChannel(std::cerr)));
  g_async = new Poco::AsyncChannel(split);
  g_async->open();
}

void Shutdown() {
  Poco::AutoPtr<Poco::AsyncChannel> ch;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ch.swap(g_async);
  }
  if (ch) ch->close();  // drains the queue and joins the writer thread
}

void Write(Level level, std::string_view message) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture) g_capture->push_back({level, std::string(message)});
  if (!g_async) return;
  Poco::Message msg("tessaro", std::string(message), ToPriority(level));
  g_async->log(msg);
}

namespace {
std::vector<Capture::Line> g_captureLines;
}

Capture::Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_captureLines.clear();
  g_capture = &g_captureLines;
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capture = nullptr;
  g_captureLines.clear();
}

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
