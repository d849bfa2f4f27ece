/*
 * Compares fresh clock readings with the last ones kept and turns the differences into journal
 * lines, alerts and tooltip text. Start takes the baselines and has to come before Poll and
 * ClockWasSet, or the first differences would be counted from zero. Poll looks at sleep, step and
 * synchronisation in turn, while ClockWasSet looks for a step alone, with a smaller threshold. A
 * bell reads nothing from the system: it goes by the state and error bound the last check left.
 */
#include "clock/ClockHealth.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "journal/BellJournal.h"

namespace tilora::clock {
namespace {

using journal::Priority;

constexpr double NsPerDay = 86'400e9;
// A step found by the poll (no set event) counts from a second on: the kernel
// slews small errors without a step, a few hundred microseconds a second at most.
constexpr std::int64_t PolledStepNs = 1'000'000'000;
constexpr std::int64_t SleepNs = 1'000'000'000;

// " (погрешность до 20 с)", or nothing when the bound could not be read.
std::string ErrorBound(std::optional<double> maxError) {
  return maxError ? " (погрешность до " + journal::SpanText(*maxError, false) + ")" : "";
}

// The local calendar day of a moment.
int Day(schedule::TDateTime t) { return static_cast<int>(std::floor(t)); }

}  // namespace

std::optional<bool> ClockReadings::Synchronised(std::optional<double> maxError) {
  return maxError && *maxError < UnsyncedFrom;
}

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
  const std::optional<bool> told = readings_.Synchronised(maxError);
  const Sync sync = !told ? Sync::Unknown : *told ? Sync::Synced : Sync::Unsynced;
  // Kept before the early return, so a later bell quotes the latest bound even when the state
  // itself has not changed.
  maxError_ = maxError;
  if (!first && sync == sync_) return;
  sync_ = sync;
  switch (sync) {
    case Sync::Synced:
      // The good news is an alert only when the bad news was one; clearing the flag here makes the
      // next recovery depend on a new alert.
      if (std::exchange(unsyncedTold_, false))
        journal_.Alert(Priority::Info, journal::Alert::ClockSynced, "часы синхронизированы");
      else
        journal_.Write(Priority::Info, "часы синхронизированы");
      break;
    case Sync::Unknown: journal_.Write(Priority::Info, "синхронизация часов неизвестна"); break;
    case Sync::Unsynced: {
      const std::string text = "часы не синхронизированы с сервером времени" + ErrorBound(maxError);
      if (first)
        journal_.Write(Priority::Warning, text);
      else
        TellUnsynced(text);
      break;
    }
  }
  Changed();
}

void ClockHealth::TellUnsynced(const std::string& text) {
  journal_.Alert(Priority::Warning, journal::Alert::ClockUnsynced, text);
  unsyncedTold_ = true;
  toldDay_ = Day(wall_.Now());
}

void ClockHealth::BellBegan(const bell::ScheduledBell& bell) {
  if (sync_ != Sync::Unsynced) return;
  const std::string text =
      "часы не синхронизированы при звонке" + ErrorBound(maxError_) + ": " + journal::BellWhat(bell);
  // An empty toldDay_ differs from every day, so after a start on an unsynchronised clock the
  // first bell raises the alert. Once told, the same day's later bells get the journal line.
  if (toldDay_ != Day(wall_.Now()))
    TellUnsynced(text);
  else
    journal_.Write(Priority::Warning, text);
}

void ClockHealth::CheckStep(bool announced) {
  const std::int64_t offset = readings_.WallOffsetNs();
  const std::int64_t step = offset - offset_;
  if (std::llabs(step) < (announced ? AnnouncedStepNs : PolledStepNs)) return;
  // The new baseline keeps the next poll from reporting a step that the set event has already
  // told.
  offset_ = offset;
  const schedule::TDateTime now = wall_.Now();
  const std::string size = journal::SpanText(static_cast<double>(step) / 1e9, true);
  // The old time is the new one less the signed step: +200 s found at 08:01:12 gives 07:57:52. A
  // step backwards gives a later time.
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
  // Both ends are reckoned from this poll, not from the waking itself: 3600 s slept and a poll at
  // 07:30:00 give 06:30:00 to 07:30:00.
  const schedule::TDateTime before = now - static_cast<double>(span) / NsPerDay;
  journal_.Write(Priority::Warning, "компьютер спал " + journal::SpanText(static_cast<double>(span) / 1e9, false) +
                                        ", с " + journal::TimeText(before, now) + " до " + journal::TimeText(now));
}

void ClockHealth::Changed() {
  if (onChange_) onChange_();
}

std::string ClockHealth::ToolTip() const {
  std::string text = sync_ == Sync::Synced     ? "часы синхронизированы"
                     : sync_ == Sync::Unknown  ? "синхронизация часов неизвестна"
                                               : "часы не синхронизированы с сервером времени";
  if (!lastStep_.empty()) text += "\n" + lastStep_;
  return text;
}

}  // namespace tilora::clock
