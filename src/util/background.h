#pragma once
// Fire-and-forget tasks of the process. A task waits with SleepFor, which
// returns early once the process is stopping, so shutdown never waits long.
#include <chrono>
#include <functional>

namespace tessaro::util::background {

void Start(std::function<void()> task);
// Sleeps for d; false when the process began stopping (the task should end).
bool SleepFor(std::chrono::milliseconds d);
// Wakes every sleeping task and waits for all tasks to finish.
void StopAll();

}  // namespace tessaro::util::background
