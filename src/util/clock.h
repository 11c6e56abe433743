#pragma once
// The process clock. Everything that reads the time (timestamps of answers,
// token validity, rate limits, session expiry) asks here, so tests can set it.
#include <chrono>
#include <functional>

namespace tessaro::util {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint Now();

// Test aid: while an instance lives, Now() answers the given time, which
// Advance() moves forward.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void Set(TimePoint t);
  void Advance(std::chrono::milliseconds d);
  TimePoint Get() const;
};

}  // namespace tessaro::util
