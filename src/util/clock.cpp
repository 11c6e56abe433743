/*
 * Holds the one clock of the process: a mutex guards a fake-mode flag and a fake moment. Now
 * answers the fake moment while a FakeClock instance has the flag set, otherwise the system clock.
 * FakeClock only writes and reads these shared values.
 */
#include "util/clock.h"

#include <atomic>
#include <mutex>

namespace tessaro::util {
namespace {
std::mutex g_mutex;
bool g_fake = false;
TimePoint g_fakeNow;
}  // namespace

TimePoint Now() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fake) return g_fakeNow;
  return std::chrono::system_clock::now();
}

FakeClock::FakeClock(TimePoint start) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fake = true;
  g_fakeNow = start;
}

// Only the flag is reset; with two instances alive, the first one destroyed already returns Now to
// the system clock.
FakeClock::~FakeClock() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fake = false;
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fakeNow = t;
}

void FakeClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Advance only moves the fake moment; Now reads it, and it does not follow the system clock.
  g_fakeNow += d;
}

TimePoint FakeClock::Get() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_fakeNow;
}

}  // namespace tessaro::util
