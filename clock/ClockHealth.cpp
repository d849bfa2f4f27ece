#include "clock/ClockHealth.h"

#include <sys/timerfd.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "journal/BellJournal.h"

namespace tilora::clock {
namespace {

using journal::Priority;

constexpr double NsPerDay = 86'400e9;
// A step found by the poll (no set event) counts from a second on: the kernel
// slews small errors without a step, a few hundred microseconds a second at most.
constexpr std::int64_t PolledStepNs = 1'000'000'000;
// A set event with a smaller change is a set to the same time (a clock sync
// that found nothing to correct).
constexpr std::int64_t AnnouncedStepNs = 50'000'000;
constexpr std::int64_t SleepNs = 1'000'000'000;

std::int64_t Ns(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}


// " (погрешность до 20 с)", or nothing when the bound could not be read.
std::string ErrorBound(std::optional<double> maxError) {
  return maxError ? " (погрешность до " + journal::SpanText(*maxError, false) + ")" : "";
}

}  // namespace

std::optional<double> LinuxClockReadings::MaxErrorSeconds() {
  timex tx{};  // modes 0: read only, no privilege needed
  if (::adjtimex(&tx) < 0) return std::nullopt;
  return static_cast<double>(tx.maxerror) / 1e6;
}

std::int64_t LinuxClockReadings::SleptNs() { return Ns(CLOCK_BOOTTIME) - Ns(CLOCK_MONOTONIC); }

std::int64_t LinuxClockReadings::WallOffsetNs() { return Ns(CLOCK_REALTIME) - Ns(CLOCK_BOOTTIME); }

ClockHealth::ClockHealth(ClockReadings& readings, const schedule::Clock& wall, journal::Journal& journal)
    : readings_(readings), wall_(wall), journal_(journal) {}

void ClockHealth::Start() {
  slept_ = readings_.SleptNs();
  offset_ = readings_.WallOffsetNs();
  CheckSync(true);
}

void ClockHealth::Poll() {
  CheckSleep();
  CheckStep(false);
  CheckSync(false);
}

void ClockHealth::ClockWasSet() { CheckStep(true); }

void ClockHealth::CheckSync(bool first) {
  const std::optional<double> maxError = readings_.MaxErrorSeconds();
  const bool synced = maxError && *maxError < UnsyncedFrom;
  maxError_ = maxError;
  if (!first && synced == synced_) return;
  synced_ = synced;
  if (synced) {
    journal_.Write(Priority::Info, "часы синхронизированы");
  } else {
    journal_.Write(Priority::Warning, "часы не синхронизированы с сервером времени" + ErrorBound(maxError));
  }
  Changed();
}

void ClockHealth::BellBegan(const bell::ScheduledBell& bell) {
  if (synced_) return;
  journal_.Alert(Priority::Warning, journal::Alert::ClockUnsynced,
                 "часы не синхронизированы при звонке" + ErrorBound(maxError_) + ": " + journal::BellWhat(bell));
}

void ClockHealth::CheckStep(bool announced) {
  const std::int64_t offset = readings_.WallOffsetNs();
  const std::int64_t step = offset - offset_;
  if (std::llabs(step) < (announced ? AnnouncedStepNs : PolledStepNs)) return;
  offset_ = offset;
  const schedule::TDateTime now = wall_.Now();
  const std::string size = journal::SpanText(static_cast<double>(step) / 1e9, true);
  journal_.Write(Priority::Warning, "часы переведены на " + size + " (было " +
                                        journal::TimeText(now - static_cast<double>(step) / NsPerDay, now) + ")");
  lastStep_ = "часы переведены на " + size + " в " + journal::TimeText(now);
  Changed();
}

void ClockHealth::CheckSleep() {
  const std::int64_t slept = readings_.SleptNs();
  const std::int64_t span = slept - slept_;
  if (span < SleepNs) return;
  slept_ = slept;
  const schedule::TDateTime now = wall_.Now();
  const schedule::TDateTime before = now - static_cast<double>(span) / NsPerDay;
  journal_.Write(Priority::Warning, "компьютер спал " + journal::SpanText(static_cast<double>(span) / 1e9, false) +
                                        ", с " + journal::TimeText(before, now) + " до " + journal::TimeText(now));
}

void ClockHealth::Changed() {
  if (onChange_) onChange_();
}

std::string ClockHealth::ToolTip() const {
  std::string text = synced_ ? "часы синхронизированы" : "часы не синхронизированы с сервером времени";
  if (!lastStep_.empty()) text += "\n" + lastStep_;
  return text;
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
  if (n < 0 && errno == ECANCELED) {
    Arm();
    return true;
  }
  return false;
}

}  // namespace tilora::clock
