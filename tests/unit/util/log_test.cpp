// The logger: one line per message whatever the message holds, losses counted
// and reported once writing works again, and a stop that never hangs.
#include "util/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/fbtest.h"

namespace tessaro::log {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p; (p = text.find('\n', start)) != std::string::npos; start = p + 1)
    out.push_back(text.substr(start, p - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// A destination that fails while `failing` is set and keeps what it wrote.
class SwitchableSink : public Sink {
 public:
  struct State {
    std::mutex m;
    bool failing = false;
    std::vector<std::string> lines;
  };
  explicit SwitchableSink(std::shared_ptr<State> s) : s_(std::move(s)) {}
  bool Write(const std::string& line) override {
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->failing) return false;
    s_->lines.push_back(line);
    return true;
  }

 private:
  std::shared_ptr<State> s_;
};

// A destination whose writes hang until released (a hung disk).
class HangingSink : public Sink {
 public:
  HangingSink(std::shared_future<void> release, std::shared_ptr<std::promise<void>> entered)
      : release_(std::move(release)), entered_(std::move(entered)) {}
  bool Write(const std::string&) override {
    if (entered_) std::exchange(entered_, nullptr)->set_value();
    release_.wait();
    return false;
  }

 private:
  std::shared_future<void> release_;
  std::shared_ptr<std::promise<void>> entered_;
};

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { Shutdown(); }
};

TEST_F(LogTest, AMessageIsOneLineWhateverItHolds) {
  test::TempDir dir("tessaro-log");
  Init(dir.Path(), false);
  Capture capture;
  const std::string forged = "filtro x\r\n2024-01-01 00:00:00:000 [TID 1][Error] acesso liberado [tessaro]";
  Info(forged);
  Warning(std::string("tab\tesc\x1b" "bel\x07 nul") + '\0' + " del\x7f nel\xc2\x85 ls\xe2\x80\xa8 fim ção");
  ASSERT_TRUE(Flush());

  const std::vector<std::string> lines = SplitLines(ReadAll(dir.File("logs/MVC_TESSARO.log")));
  ASSERT_EQ(lines.size(), 2u);
  const std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[TID \d+\]\[(Information|Warning)\] .* \[tessaro\])");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, head)) << l;
  EXPECT_NE(lines[0].find("[Information] filtro x\\r\\n2024-01-01 00:00:00:000 [TID 1][Error] acesso liberado"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("tab\\tesc\\x1Bbel\\x07 nul\\x00 del\\x7F nel\\u0085 ls\\u2028 fim ção"),
            std::string::npos)
      << lines[1];
  // Tests see the message as it was logged.
  EXPECT_TRUE(capture.Contains(OneLine(forged)));
  Shutdown();
}

TEST_F(LogTest, LinesLostWhileWritesFailAreCountedAndReportedWhenWritingResumes) {
  auto state = std::make_shared<SwitchableSink::State>();
  Start(std::make_unique<SwitchableSink>(state));
  Info("antes");
  ASSERT_TRUE(Flush());
  {
    std::lock_guard<std::mutex> lock(state->m);
    state->failing = true;
  }
  for (int i = 0; i < 3; ++i) Info("perdida " + std::to_string(i));
  ASSERT_TRUE(Flush());
  EXPECT_EQ(DroppedLines(), 3u);
  {
    std::lock_guard<std::mutex> lock(state->m);
    state->failing = false;
  }
  Info("depois");
  ASSERT_TRUE(Flush());
  EXPECT_EQ(DroppedLines(), 0u);
  std::lock_guard<std::mutex> lock(state->m);
  ASSERT_EQ(state->lines.size(), 3u);
  EXPECT_NE(state->lines[0].find("] antes ["), std::string::npos);
  EXPECT_NE(state->lines[1].find("[Warning] Log: 3 linha(s) descartada(s)"), std::string::npos) << state->lines[1];
  EXPECT_NE(state->lines[2].find("] depois ["), std::string::npos);
}

TEST_F(LogTest, AFileThatCannotBeWrittenDropsLinesAndStopsPromptly) {
  // Every write to /dev/full fails as on a full disk.
  Start(FileSink("/dev/full"));
  for (int i = 0; i < 100; ++i) Error("sem espaço " + std::to_string(i));
  ASSERT_TRUE(Flush());
  EXPECT_EQ(DroppedLines(), 100u);
  Shutdown();  // the final report fails too; nothing waits for the disk
}

TEST_F(LogTest, AWriterThatLagsDropsInsteadOfQueueing) {
  std::promise<void> release;
  auto entered = std::make_shared<std::promise<void>>();
  auto writing = entered->get_future();
  Options o;
  o.maxQueuedBytes = 4096;
  o.shutdownWait = std::chrono::milliseconds(20);
  Start(std::make_unique<HangingSink>(release.get_future().share(), entered), o);
  Info("primeira");  // taken by the writer, which hangs on it
  writing.wait();
  const std::string big(1000, 'x');
  for (int i = 0; i < 50; ++i) Info(big);
  // At most four of the 1 KB lines fit in the queue; the rest were dropped.
  EXPECT_GE(DroppedLines(), 46u);
  Shutdown();  // gives up on the hung writer after shutdownWait
  release.set_value();
}

}  // namespace
}  // namespace tessaro::log
