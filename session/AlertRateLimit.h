#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/Journal.h"

namespace tilora::session {

// How often the caretaker is told of each kind of fault: once a minute per kind
// at most, so a board that comes and goes, or a bell that fails every tick,
// does not bury the desktop in notifications. A fault and its recovery are two
// kinds, so a recovery is told even right after its fault.
//
// What the caretaker last saw must stay true: a line lost, then back, then lost
// again within the minute ends with "lost" on the screen, not "back". So within
// its minute a fault or recovery of a pair (LineLost/LineBack, SoundLost/
// SoundBack) is held, and goes out when its minute is over, unless its
// counterpart came after it (the state moved on) or the screen already says
// the same. A single-kind fault within its minute is dropped: the one told a
// moment ago already says it, and the journal keeps every line.
//
// Bookkeeping only, over times the caller gives, so tests drive it with a fake
// clock. Not thread-safe.
class AlertRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds Interval{60};
  static constexpr std::size_t KindCount = 14;  // of journal::Alert

  struct Notice {
    journal::Alert kind;
    std::string text;
  };

  // An alert raised at `now`: true when it goes out now (and counts as sent).
  bool Offer(journal::Alert kind, const std::string& text, Clock::time_point now);
  // The held alerts whose minute is over at `now`, in the order they were
  // raised; they count as sent.
  std::vector<Notice> TakeDue(Clock::time_point now);
  // When the next held alert falls due; empty with none held.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Held {
    std::string text;
    std::uint64_t order = 0;
  };
  void Sent(journal::Alert kind, Clock::time_point now);

  std::array<std::optional<Clock::time_point>, KindCount> lastSent_{};
  std::array<std::optional<Held>, KindCount> held_{};
  // Of each pair, by its fault's index: which of the two the caretaker saw last.
  std::array<std::optional<journal::Alert>, KindCount> shown_{};
  std::uint64_t raised_ = 0;
};

// The other half of a fault/recovery pair; empty for a single-kind fault.
std::optional<journal::Alert> Counterpart(journal::Alert kind);

// Whether the alert tells of a recovery (the second of its pair).
bool IsRecovery(journal::Alert kind);

// The heading the caretaker sees above an alert's text.
const char* AlertHeading(journal::Alert kind);

// Whether the alert is critical (stays on the screen until closed): the faults
// that cost bells or need the caretaker's hand. Recoveries and the clock's
// state are normal notices.
bool IsCritical(journal::Alert kind);

// Whether what the alert says stays true once the program has ended: a bell that
// was lost stays lost, and bells that cannot be rung are not rung with the
// program gone either. The others tell of the running program's state (the line,
// the sound, the journal, the clock, its mode) and go with it.
bool OutlivesTheProgram(journal::Alert kind);

// The kinds whose notices an alert makes untrue, to be withdrawn when it goes
// out: the other half of its pair, and for the line found again also a port
// that could not be opened.
std::vector<journal::Alert> Withdraws(journal::Alert kind);

}  // namespace tilora::session
