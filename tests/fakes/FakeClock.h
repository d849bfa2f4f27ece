#pragma once

#include <cmath>
#include <cstdint>

#include "schedule/DateTime.h"

namespace tilora::fakes {

// A clock that stands still until the test moves it. It counts whole milliseconds,
// so a day of 10 ms steps lands exactly on the next midnight.
class FakeClock final : public schedule::Clock {
 public:
  explicit FakeClock(schedule::TDateTime now = 0) { Set(now); }
  schedule::TDateTime Now() const override { return static_cast<double>(ms_) / MsPerDay; }
  void Set(schedule::TDateTime now) { ms_ = std::llround(now * MsPerDay); }
  void Set(const schedule::LocalDateTime& local) { Set(schedule::ToDateTime(local)); }
  void AdvanceMilliseconds(std::int64_t ms) { ms_ += ms; }

 private:
  static constexpr double MsPerDay = 86'400'000.0;
  std::int64_t ms_ = 0;
};

}  // namespace tilora::fakes
