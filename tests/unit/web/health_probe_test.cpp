// The bounded wait of the health check: an answer in time, a failure, a
// check that hangs (the caller gets its answer at the time-out and no second
// check piles up behind it), and the logging of state changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "web/health.h"

namespace tessaro::web {
namespace {

using namespace std::chrono_literals;

// Holds the checks that pass through it until opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    changed_.notify_all();
  }
  void WaitForWaiter() {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(HealthProbeTest, AnswerFailureAndReason) {
  std::atomic<int> calls{0};
  bool fail = false;
  HealthProbe probe([&] {
    ++calls;
    if (fail) throw std::runtime_error("database /x.fdb shutdown");
  });
  std::string why;
  EXPECT_TRUE(probe.Run(10s, &why));
  EXPECT_TRUE(why.empty());
  fail = true;
  EXPECT_FALSE(probe.Run(10s, &why));
  EXPECT_EQ(why, "database /x.fdb shutdown");
  fail = false;
  EXPECT_TRUE(probe.Run(10s));
  EXPECT_EQ(calls.load(), 3);  // every call checks again
}

TEST(HealthProbeTest, AHungCheckTimesOutAndIsNotStartedTwice) {
  std::atomic<int> calls{0};
  Gate gate;
  HealthProbe probe([&] {
    ++calls;
    gate.Pass();
  });
  std::string why;
  EXPECT_FALSE(probe.Run(1ms, &why));
  EXPECT_EQ(why, "sem resposta em 1 ms");
  gate.WaitForWaiter();
  // Still hung: the next caller waits for the same check instead of starting one.
  EXPECT_FALSE(probe.Run(1ms));
  EXPECT_EQ(calls.load(), 1);
  gate.Open();
  EXPECT_TRUE(probe.Run(10s));  // that check's answer, or a new one's
  // Once a check has answered, the next call checks again.
  const int before = calls.load();
  EXPECT_TRUE(probe.Run(10s));
  EXPECT_EQ(calls.load(), before + 1);
}

TEST(HealthProbeTest, EndsAfterTheCheckStillRunning) {
  Gate gate;
  std::atomic<bool> finished{false};
  {
    HealthProbe probe([&] {
      gate.Pass();
      finished = true;
    });
    EXPECT_FALSE(probe.Run(1ms));
    gate.WaitForWaiter();
    gate.Open();
  }
  EXPECT_TRUE(finished.load());
}

TEST(HealthProbeTest, ChangesAreSeenOnce) {
  HealthProbe probe([] {});
  EXPECT_FALSE(probe.Changed(true));  // healthy from the start: nothing to log
  EXPECT_TRUE(probe.Changed(false));
  EXPECT_FALSE(probe.Changed(false));
  EXPECT_TRUE(probe.Changed(true));
  EXPECT_FALSE(probe.Changed(true));
}

}  // namespace
}  // namespace tessaro::web
