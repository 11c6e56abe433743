#pragma once
// Fire-and-forget tasks of the process, run on a small pool of worker threads
// with a bounded queue: a burst of callers can neither start threads without
// end nor queue work without end. A task waits with SleepFor, which returns
// early once the process is stopping, so shutdown never waits long.
#include <chrono>
#include <cstddef>
#include <functional>

namespace tessaro::util::background {

struct Limits {
  std::size_t workers = 4;  // tasks running at once (at least 1)
  std::size_t queued = 16;  // tasks waiting for a worker beyond those
};

// Changes the limits. Workers beyond the new count end once their task ends;
// tasks already queued stay queued.
void Configure(const Limits& limits);
Limits CurrentLimits();

// Queues a task for a worker. False, without running it, when every worker is
// busy and the queue is full, or while StopAll runs.
bool Start(std::function<void()> task);
// Sleeps for d; false when the process began stopping (the task should end).
bool SleepFor(std::chrono::milliseconds d);
// Wakes every sleeping task and waits for every accepted task to finish (the
// queued ones still run, but their SleepFor returns false at once). Start is
// refused meanwhile and works again afterwards.
void StopAll();

}  // namespace tessaro::util::background
