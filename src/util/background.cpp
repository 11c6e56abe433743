#include "util/background.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log.h"

namespace tessaro::util::background {
namespace {

std::mutex g_mutex;
std::condition_variable g_work;   // a task was queued, or the pool is stopping
std::condition_variable g_sleep;  // wakes SleepFor when stopping
Limits g_limits;
bool g_stopping = false;
std::deque<std::function<void()>> g_queue;
std::vector<std::thread> g_workers;
std::size_t g_idle = 0;     // workers waiting for a task
std::size_t g_running = 0;  // tasks being run
std::size_t g_live = 0;     // worker threads not yet ended
std::size_t g_excess = 0;   // workers told to end (the pool was made smaller)

void Run(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::Error(std::string("Erro em tarefa de fundo: ") + e.what());
  } catch (...) {
    log::Error("Erro em tarefa de fundo");
  }
}

// A worker counts as idle from its creation (Start) until it takes a task.
void Worker() {
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    g_work.wait(lock, [] { return g_stopping || g_excess > 0 || !g_queue.empty(); });
    // Stopping: the tasks already accepted still run (their SleepFor returns
    // at once), then the worker ends.
    if (g_stopping && g_queue.empty()) return;
    if (g_excess > 0 && !g_stopping) {
      --g_excess;
      --g_idle;
      --g_live;
      if (!g_queue.empty()) g_work.notify_one();  // the wake-up was meant for a task
      return;  // the thread object is joined by the next StopAll
    }
    std::function<void()> task = std::move(g_queue.front());
    g_queue.pop_front();
    --g_idle;
    ++g_running;
    lock.unlock();
    Run(task);
    task = nullptr;  // whatever the task holds goes before the lock is taken
    lock.lock();
    --g_running;
    ++g_idle;
  }
}

}  // namespace

void Configure(const Limits& limits) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_limits.workers = std::max<std::size_t>(1, limits.workers);
  g_limits.queued = limits.queued;
  // Idle workers beyond the new count end at once; busy ones after their task.
  g_excess = g_live > g_limits.workers ? g_live - g_limits.workers : 0;
  if (g_excess > 0) g_work.notify_all();
}

Limits CurrentLimits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_limits;
}

bool Start(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_stopping) return false;
  if (g_running + g_queue.size() >= g_limits.workers + g_limits.queued) return false;
  g_queue.push_back(std::move(task));
  if (g_queue.size() > g_idle && g_live < g_limits.workers + g_excess) {
    g_workers.emplace_back(Worker);
    ++g_idle;
    ++g_live;
  } else {
    g_work.notify_one();
  }
  return true;
}

bool SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return !g_sleep.wait_for(lock, d, [] { return g_stopping; });
}

void StopAll() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stopping) return;  // another StopAll is running
    g_stopping = true;
  }
  g_work.notify_all();
  g_sleep.notify_all();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    workers.swap(g_workers);
  }
  for (auto& t : workers) t.join();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_excess = 0;
  g_idle = 0;
  g_live = 0;
  g_running = 0;
  g_stopping = false;
}

}  // namespace tessaro::util::background
