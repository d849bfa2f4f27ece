#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bell/BellListener.h"
#include "journal/Journal.h"
#include "schedule/DateTime.h"
#include "schedule/DayRule.h"
#include "schedule/ScheduleBook.h"

namespace tilora::clock {

// The system readings the clock watch needs, so tests can inject them.
class ClockReadings {
 public:
  virtual ~ClockReadings() = default;
  // The kernel's bound on the clock's error (adjtimex maxerror), in seconds;
  // empty when it cannot be read.
  virtual std::optional<double> MaxErrorSeconds() = 0;
  // CLOCK_BOOTTIME - CLOCK_MONOTONIC in nanoseconds: grows by the time slept.
  virtual std::int64_t SleptNs() = 0;
  // CLOCK_REALTIME - CLOCK_BOOTTIME in nanoseconds: changes when the clock is set.
  virtual std::int64_t WallOffsetNs() = 0;
  // Whether the clock is synchronised, given the error bound just read: empty
  // when the system tells nothing true of it. By default, the bound below
  // UnsyncedFrom (a bound that cannot be read counts as not synchronised).
  virtual std::optional<bool> Synchronised(std::optional<double> maxError);
};

// The readings of this machine: the kernel's clocks and adjtimex on Linux
// (ClockReadings.cpp); on Windows (ClockReadingsWindows.cpp) the system time
// against the interrupt time with and without the time slept, and no error
// bound; synchronised while a time service steers the clock
// (GetSystemTimeAdjustment), and unknown otherwise.
class SystemClockReadings final : public ClockReadings {
 public:
  std::optional<double> MaxErrorSeconds() override;
  std::int64_t SleptNs() override;
  std::int64_t WallOffsetNs() override;
  std::optional<bool> Synchronised(std::optional<double> maxError) override;
};

// The clock counts as synchronised while its error bound stays below this.
inline constexpr double UnsyncedFrom = 16.0;
// A set event with a smaller change is a set to the same time (a clock sync
// that found nothing to correct).
inline constexpr std::int64_t AnnouncedStepNs = 50'000'000;

// Watches the system clock for the bell: whether it is synchronised, when it is
// set (stepped) and when the machine slept. Each change is a journal line, a
// moment of another day with its date; the tooltip text says the state in words.
// The bells a step or a sleep jumped over are the tick's to list: only its own
// reads tell exactly which seconds it never compared (bell::BellListener::
// TimeSkipped), where this watch, polling once a second, knows a step's moment
// only to within that second.
// The caretaker hears of the clock (an alert) when it loses its synchronisation
// during the run, when it finds it again after that was told, and, while it
// stays unsynchronised, with the first bell of each day (a bell that may ring at
// the wrong time): once a day, not at every bell, which only gets its journal
// line. A start on an unsynchronised clock is told with its first bell, so a
// start that is retried every minute, or a boot whose time server answers before
// the first bell, puts nothing on the screen.
class ClockHealth final : public bell::BellListener {
 public:
  // All must outlive the watch.
  ClockHealth(ClockReadings& readings, const schedule::Clock& wall, journal::Journal& journal);

  // First readings and the journal line of the synchronisation state.
  void Start();
  // Every second or so: synchronisation, sleep, and a step the set event missed.
  void Poll();
  // The clock was set (a cancel-on-set event): journals the step at once.
  void ClockWasSet();

  // "часы синхронизированы", "часы не синхронизированы с сервером времени" or,
  // where the system does not tell, "синхронизация часов неизвестна"; then,
  // after a step, a line "часы переведены на +3 мин 20 с в 08:01:12".
  std::string ToolTip() const;

  // The clock's state at the bell's beginning, as the last reading found it: a
  // journal line while it is not synchronised, the day's first of them also an
  // alert; an unknown state says nothing.
  void BellBegan(const bell::ScheduledBell& bell) override;

  // Called after each change of the tooltip text.
  void OnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void CheckSync(bool first);
  void CheckStep(bool announced);
  void CheckSleep();
  // The alert of an unsynchronised clock, and the day it was told.
  void TellUnsynced(const std::string& text);
  void Changed();

  ClockReadings& readings_;
  const schedule::Clock& wall_;
  journal::Journal& journal_;
  std::function<void()> onChange_;

  enum class Sync { Synced, Unsynced, Unknown };
  Sync sync_ = Sync::Unsynced;
  std::optional<double> maxError_;  // the last reading's error bound
  std::int64_t slept_ = 0;
  std::int64_t offset_ = 0;
  std::string lastStep_;  // "часы переведены на ..." or empty
  bool unsyncedTold_ = false;   // an alert of the unsynchronised clock is out, not yet followed by ClockSynced
  std::optional<int> toldDay_;  // the day (whole days of TDateTime) it was last told
};

// The watch for the clock being set. On Linux the cancel-on-set timer: a
// CLOCK_REALTIME timerfd armed far ahead with TFD_TIMER_CANCEL_ON_SET, whose
// descriptor becomes readable when the clock is set; the owner polls the
// descriptor (a QSocketNotifier in the program). Windows has no such event
// without a window of its own: there the watch has no descriptor and TakeEvent,
// called on every poll, compares the wall clock against the interrupt time.
class ClockSetWatch {
 public:
  ClockSetWatch();
  ~ClockSetWatch();
  ClockSetWatch(const ClockSetWatch&) = delete;
  ClockSetWatch& operator=(const ClockSetWatch&) = delete;

  // -1 when the kernel has no such timer, and on Windows.
  int Fd() const { return fd_; }
  // After the descriptor became readable, or on a poll: true when the clock
  // was set since the last call. Re-arms. Never blocks.
  bool TakeEvent();

 private:
  void Arm();
  int fd_ = -1;
  std::int64_t offsetNs_ = 0;  // Windows: the wall clock's offset at the last call
};

}  // namespace tilora::clock
