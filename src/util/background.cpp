#include "util/background.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "util/log.h"

namespace tessaro::util::background {
namespace {
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_stopping = false;
struct Task {
  std::thread thread;
  bool done = false;
};
std::list<Task> g_tasks;

void ReapLocked(std::list<Task>& finished) {
  for (auto it = g_tasks.begin(); it != g_tasks.end();) {
    if (it->done) {
      auto next = std::next(it);
      finished.splice(finished.end(), g_tasks, it);
      it = next;
    } else {
      ++it;
    }
  }
}
}  // namespace

void Start(std::function<void()> task) {
  std::list<Task> finished;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = false;
    ReapLocked(finished);
    g_tasks.emplace_back();
    Task* self = &g_tasks.back();
    self->thread = std::thread([self, task = std::move(task)] {
      try {
        task();
      } catch (const std::exception& e) {
        log::Error(std::string("Erro em tarefa de fundo: ") + e.what());
      }
      std::lock_guard<std::mutex> lock(g_mutex);
      self->done = true;
    });
  }
  for (auto& t : finished) t.thread.join();
}

bool SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return !g_cv.wait_for(lock, d, [] { return g_stopping; });
}

void StopAll() {
  std::list<Task> all;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stopping = true;
    all.swap(g_tasks);
  }
  g_cv.notify_all();
  for (auto& t : all) t.thread.join();
}

}  // namespace tessaro::util::background
