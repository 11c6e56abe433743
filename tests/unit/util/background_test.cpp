// The pool of background tasks: bounded workers and queue, refusal when full,
// and a stop that wakes sleeping tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "util/background.h"

namespace tessaro::util::background {
namespace {

class BackgroundPool : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = CurrentLimits(); }
  void TearDown() override {
    StopAll();
    Configure(saved_);
  }

  // A task that signals when it runs and then waits for `release`.
  std::function<void()> Blocker(std::shared_future<void> release) {
    auto started = std::make_shared<std::promise<void>>();
    started_.push_back(started->get_future());
    return [started, release] {
      started->set_value();
      release.wait();
    };
  }

  Limits saved_;
  std::vector<std::future<void>> started_;
};

TEST_F(BackgroundPool, RefusesTasksBeyondWorkersAndQueue) {
  struct Case {
    Limits limits;
    std::size_t accepted;
  };
  for (const Case& c : {Case{{1, 0}, 1}, Case{{2, 1}, 3}, Case{{4, 16}, 20}}) {
    SCOPED_TRACE(c.accepted);
    Configure(c.limits);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    started_.clear();
    for (std::size_t i = 0; i < c.accepted; ++i) EXPECT_TRUE(Start(Blocker(gate))) << i;
    // Every worker is busy (each running task has said so) and the queue is full.
    for (std::size_t i = 0; i < c.limits.workers; ++i) started_[i].wait();
    EXPECT_FALSE(Start([] {}));

    // Once the tasks end, the pool takes work again and runs the queued ones.
    release.set_value();
    for (auto& f : started_) f.wait();
    std::promise<void> ran;
    auto done = ran.get_future();
    // The finished workers free their places as they come back; a few tries
    // at most (no sleeping: each try waits for nothing).
    while (!Start([&ran] { ran.set_value(); })) {
    }
    done.wait();
    StopAll();
  }
}

TEST_F(BackgroundPool, StopAllWakesSleepersRunsAcceptedTasksAndAllowsRestart) {
  Configure({1, 1});
  std::promise<void> sleeping;
  std::atomic<bool> woke{false}, queuedWoke{false};
  ASSERT_TRUE(Start([&] {
    sleeping.set_value();
    woke = !SleepFor(std::chrono::hours(1));
  }));
  // Waits for the only worker; when it runs the process is stopping.
  ASSERT_TRUE(Start([&] { queuedWoke = !SleepFor(std::chrono::hours(1)); }));
  sleeping.get_future().wait();
  StopAll();  // returns only because the sleepers are woken
  EXPECT_TRUE(woke);
  EXPECT_TRUE(queuedWoke);

  std::promise<void> ran;
  ASSERT_TRUE(Start([&] { ran.set_value(); }));
  ran.get_future().wait();
}

TEST_F(BackgroundPool, AFailingTaskDoesNotCostAWorker) {
  Configure({1, 0});
  std::promise<void> failed;
  ASSERT_TRUE(Start([&] {
    failed.set_value();
    throw std::runtime_error("falhou");
  }));
  failed.get_future().wait();
  std::promise<void> ran;
  while (!Start([&] { ran.set_value(); })) {
  }
  ran.get_future().wait();
}

}  // namespace
}  // namespace tessaro::util::background
