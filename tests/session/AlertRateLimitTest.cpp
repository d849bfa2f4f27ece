// The once-a-minute rule of the desktop notifications, on a fake clock: each
// case raises alerts at given seconds and lists what went out when.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/AlertRateLimit.h"

namespace tilora::session {
namespace {

using journal::Alert;
using Clock = AlertRateLimit::Clock;

struct Raised {
  int second;
  Alert kind;
  std::string text;
};

struct Case {
  const char* name;
  std::vector<Raised> raised;
  std::vector<std::string> sent;  // "second text", in order
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Clock::time_point At(int second) { return Clock::time_point{} + std::chrono::seconds(second); }

// Raises each alert at its second, taking what falls due in between, then lets
// ten minutes pass.
std::vector<std::string> Simulate(const std::vector<Raised>& raised) {
  AlertRateLimit limit;
  std::vector<std::string> sent;
  auto takeDue = [&](int until) {
    while (const auto next = limit.NextDue()) {
      if (*next > At(until)) break;
      const int second = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(*next - At(0)).count());
      for (const auto& notice : limit.TakeDue(*next)) sent.push_back(std::to_string(second) + " " + notice.text);
    }
  };
  for (const Raised& r : raised) {
    takeDue(r.second);
    if (limit.Offer(r.kind, r.text, At(r.second))) sent.push_back(std::to_string(r.second) + " " + r.text);
  }
  takeDue(raised.back().second + 600);
  return sent;
}

class AlertRateLimitTest : public ::testing::TestWithParam<Case> {};

TEST_P(AlertRateLimitTest, SendsWhatTheCaretakerMustSee) { EXPECT_EQ(Simulate(GetParam().raised), GetParam().sent); }

const Case Cases[] = {
    {"OnceAMinutePerKind",
     {{0, Alert::BellNotRung, "a"}, {30, Alert::BellNotRung, "b"}, {59, Alert::BellNotRung, "c"},
      {60, Alert::BellNotRung, "d"}},
     {"0 a", "60 d"}},
    {"KindsCountApart",
     {{0, Alert::BellNotRung, "bell"}, {1, Alert::LineLost, "line"}, {2, Alert::ClockUnsynced, "clock"},
      {3, Alert::SoundLost, "sound"}, {4, Alert::PortUnavailable, "port"}},
     {"0 bell", "1 line", "2 clock", "3 sound", "4 port"}},
    {"RecoveryRightAfterItsFault",
     {{0, Alert::LineLost, "lost"}, {5, Alert::LineBack, "back"}, {6, Alert::SoundLost, "mute"},
      {7, Alert::SoundBack, "sound"}},
     {"0 lost", "5 back", "6 mute", "7 sound"}},
    // Flapping: the screen ends with the last state, a minute after the one before.
    {"FlappingEndsLost",
     {{0, Alert::LineLost, "lost 1"}, {10, Alert::LineBack, "back 1"}, {20, Alert::LineLost, "lost 2"},
      {40, Alert::LineLost, "lost 3"}},
     {"0 lost 1", "10 back 1", "60 lost 3"}},
    {"FlappingEndsBack",
     {{0, Alert::LineLost, "lost 1"}, {10, Alert::LineBack, "back 1"}, {20, Alert::LineLost, "lost 2"},
      {30, Alert::LineBack, "back 2"}},
     {"0 lost 1", "10 back 1"}},
    {"FlappingAcrossTheMinute",
     {{0, Alert::SoundLost, "mute 1"}, {10, Alert::SoundBack, "sound 1"}, {20, Alert::SoundLost, "mute 2"},
      {65, Alert::SoundBack, "sound 2"}},
     {"0 mute 1", "10 sound 1", "60 mute 2", "70 sound 2"}},
    // Every kind counts apart; the journal's and the clock's pairs hold like the line's.
    {"EveryKindApartAndEveryPairHeld",
     {{0, Alert::BellMissed, "missed"}, {1, Alert::ManualMode, "manual"}, {2, Alert::TimetableUnreadable, "file"},
      {3, Alert::JournalLost, "journal lost"}, {4, Alert::ClockUnsynced, "unsynced"}, {5, Alert::ClockSynced, "synced"},
      {10, Alert::JournalBack, "journal back"}, {20, Alert::JournalLost, "journal lost again"},
      {30, Alert::BellMissed, "missed again"}, {40, Alert::ManualMode, "manual again"}},
     {"0 missed", "1 manual", "2 file", "3 journal lost", "4 unsynced", "5 synced", "10 journal back",
      "63 journal lost again"}},
    // A held fault of one pair does not hold up the other pair.
    {"PairsApart",
     {{0, Alert::LineLost, "lost"}, {10, Alert::LineBack, "back"}, {20, Alert::LineLost, "lost again"},
      {25, Alert::SoundLost, "mute"}},
     {"0 lost", "10 back", "25 mute", "60 lost again"}},
};

INSTANTIATE_TEST_SUITE_P(, AlertRateLimitTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tilora::session
