#include <windows.h>

#include <cstdlib>

#include "clock/ClockHealth.h"

namespace tilora::clock {
namespace {

// The interrupt time, which goes on while the machine sleeps (Linux's
// CLOCK_BOOTTIME), in nanoseconds: QueryInterruptTimePrecise where the system
// has it (Windows 10), else the tick count to the millisecond.
std::int64_t InterruptNs() {
  using Query = VOID(WINAPI*)(PULONGLONG);
  static const Query precise = [] {
    const HMODULE module = ::GetModuleHandleW(L"kernelbase.dll");
    return module != nullptr ? reinterpret_cast<Query>(
                                   reinterpret_cast<void*>(::GetProcAddress(module, "QueryInterruptTimePrecise")))
                             : nullptr;
  }();
  if (precise != nullptr) {
    ULONGLONG units = 0;  // of 100 ns
    precise(&units);
    return static_cast<std::int64_t>(units) * 100;
  }
  return static_cast<std::int64_t>(::GetTickCount64()) * 1'000'000;
}

// The interrupt time without the time slept (CLOCK_MONOTONIC), in nanoseconds.
std::int64_t UnbiasedNs() {
  ULONGLONG units = 0;
  ::QueryUnbiasedInterruptTime(&units);
  return static_cast<std::int64_t>(units) * 100;
}

// The wall clock (CLOCK_REALTIME), in nanoseconds since 1601.
std::int64_t WallNs() {
  FILETIME t{};
  ::GetSystemTimePreciseAsFileTime(&t);
  return static_cast<std::int64_t>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100;
}

}  // namespace

// Windows keeps no error bound of its clock.
std::optional<double> SystemClockReadings::MaxErrorSeconds() { return std::nullopt; }

std::int64_t SystemClockReadings::SleptNs() { return InterruptNs() - UnbiasedNs(); }

std::int64_t SystemClockReadings::WallOffsetNs() { return WallNs() - InterruptNs(); }

// An adjustment in force means a time service (w32time) steers the clock
// towards its source: synchronised. Without one the system may simply not be
// steering it at this moment, or the clock may never have been synchronised:
// it does not say which, so neither is claimed.
std::optional<bool> SystemClockReadings::Synchronised(std::optional<double>) {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = TRUE;
  if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || disabled) return std::nullopt;
  return true;
}

ClockSetWatch::ClockSetWatch() { Arm(); }

ClockSetWatch::~ClockSetWatch() = default;

void ClockSetWatch::Arm() { offsetNs_ = WallNs() - InterruptNs(); }

bool ClockSetWatch::TakeEvent() {
  const std::int64_t before = offsetNs_;
  Arm();
  return std::llabs(offsetNs_ - before) >= AnnouncedStepNs;
}

}  // namespace tilora::clock
