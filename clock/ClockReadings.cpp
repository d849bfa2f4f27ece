/*
 * Reads the kernel's clocks for the clock watch and keeps a timer whose cancellation tells that
 * the wall clock was set. The object owns the timer's descriptor; if creating or arming it fails,
 * fd_ is -1 and TakeEvent answers false from then on.
 */
#include <sys/timerfd.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "clock/ClockHealth.h"

namespace tilora::clock {
namespace {

std::int64_t Ns(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::optional<double> SystemClockReadings::MaxErrorSeconds() {
  timex tx{};  // modes 0: read only, no privilege needed
  // An unsynchronised clock makes adjtimex return the positive TIME_ERROR, so only a negative
  // result is a failure.
  if (::adjtimex(&tx) < 0) return std::nullopt;
  return static_cast<double>(tx.maxerror) / 1e6;
}

std::int64_t SystemClockReadings::SleptNs() { return Ns(CLOCK_BOOTTIME) - Ns(CLOCK_MONOTONIC); }

// Taken against CLOCK_BOOTTIME, which runs on through sleep, so a sleep does not look like a set
// clock.
std::int64_t SystemClockReadings::WallOffsetNs() { return Ns(CLOCK_REALTIME) - Ns(CLOCK_BOOTTIME); }

std::optional<bool> SystemClockReadings::Synchronised(std::optional<double> maxError) {
  return ClockReadings::Synchronised(maxError);
}

ClockSetWatch::ClockSetWatch() {
  fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ >= 0) Arm();
}

ClockSetWatch::~ClockSetWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void ClockSetWatch::Arm() {
  // An absolute expiry ten years ahead: the timer exists only to be cancelled.
  itimerspec timing{};
  ::clock_gettime(CLOCK_REALTIME, &timing.it_value);
  timing.it_value.tv_sec += 10 * 365 * 86400;
  if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &timing, nullptr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ClockSetWatch::TakeEvent() {
  if (fd_ < 0) return false;
  std::uint64_t expirations = 0;
  const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
  // With nothing to report the non-blocking read fails with EAGAIN instead, which is no event.
  if (n < 0 && errno == ECANCELED) {
    Arm();
    return true;
  }
  return false;
}

}  // namespace tilora::clock
