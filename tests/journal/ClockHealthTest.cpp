#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clock/ClockHealth.h"
#include "tests/fakes/FakeClock.h"

namespace tilora::clock {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t Second = 1'000'000'000;

// Readings the test sets: synchronisation, time slept, the wall clock's offset.
struct FakeReadings final : ClockReadings {
  std::optional<double> maxError = 0.05;
  bool tellsSync = true;  // false: the system says nothing of the synchronisation (Windows without a time service)
  std::int64_t slept = 0;
  std::int64_t offset = 0;
  std::optional<double> MaxErrorSeconds() override { return maxError; }
  std::optional<bool> Synchronised(std::optional<double> bound) override {
    return tellsSync ? ClockReadings::Synchronised(bound) : std::nullopt;
  }
  std::int64_t SleptNs() override { return slept; }
  std::int64_t WallOffsetNs() override { return offset; }
};

// The journal lines (without their stamps) and the tooltip after each step.
class ClockHealthTest : public ::testing::Test {
 protected:
  ClockHealthTest() {
    path_ = std::filesystem::temp_directory_path() / ("tilora-clock-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(path_);
    journal.OpenFile(path_.string());
    clock.Set(schedule::ToDateTime({2026, 12, 14, 7, 58, 0, 0}));
    health.OnChange([this] { ++changes; });
  }
  ~ClockHealthTest() override { std::filesystem::remove(path_); }

  std::vector<std::string> Lines() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(24));
    return lines;
  }
  void Advance(int seconds) {
    clock.AdvanceMilliseconds(seconds * 1000LL);
  }

  std::filesystem::path path_;
  FakeReadings readings;
  fakes::FakeClock clock;
  journal::Journal journal{clock};
  ClockHealth health{readings, clock, journal};
  int changes = 0;
};

TEST_F(ClockHealthTest, SynchronisationIsJournalledOnChangeAndShownInTheTooltip) {
  health.Start();
  EXPECT_EQ(health.ToolTip(), "часы синхронизированы");
  health.Poll();
  readings.maxError = 16.0;  // systemd's bound: 16 s and more is not synchronised
  health.Poll();
  health.Poll();
  EXPECT_EQ(health.ToolTip(), "часы не синхронизированы с сервером времени");
  readings.maxError = std::nullopt;  // adjtimex failed
  health.Poll();
  readings.maxError = 15.9;
  health.Poll();
  EXPECT_THAT(Lines(), ElementsAre("часы синхронизированы",
                                   "часы не синхронизированы с сервером времени (погрешность до 16 с)",
                                   "часы синхронизированы"));
  EXPECT_EQ(changes, 3);
}

// The steps, with and without the set event. The bells a step jumps over are
// the tick's to list (BellJournalTest): this watch says only that and when the
// clock was set, the time it left with its date when that was another day.
TEST_F(ClockHealthTest, StepsAreJournalledOnceWithTheTimeTheyLeft) {
  health.Start();
  // 07:58:00 set to 08:01:20 (+3 min 20 s).
  readings.offset += 200 * Second;
  Advance(200);
  health.ClockWasSet();
  EXPECT_EQ(health.ToolTip(), "часы синхронизированы\nчасы переведены на +3 мин 20 с в 08:01:20");
  // A step back; a second event, and a poll, for the same step are silent.
  readings.offset -= 15 * Second;
  Advance(-15);
  health.ClockWasSet();
  health.ClockWasSet();
  health.Poll();
  // Three days forward without the set event: the poll finds it.
  readings.offset += 3 * 86'400 * Second;
  Advance(3 * 86'400);
  health.Poll();
  EXPECT_THAT(Lines(), ElementsAre("часы синхронизированы", "часы переведены на +3 мин 20 с (было 07:58:00)",
                                   "часы переведены на -15 с (было 08:01:20)",
                                   "часы переведены на +3 сут (было 2026-12-14 08:01:05)"));
  EXPECT_EQ(changes, 4);
}

TEST_F(ClockHealthTest, APollFindsAStepWithoutTheSetEventButNotASlew) {
  health.Start();
  readings.offset += Second / 2;  // slewed, or too small to tell from a slew
  health.Poll();
  readings.offset += 3 * Second;
  Advance(3);
  health.Poll();
  EXPECT_THAT(Lines(), ElementsAre("часы синхронизированы", "часы переведены на +4 с (было 07:57:59)"));
}

TEST_F(ClockHealthTest, ASleepIsJournalledWithItsSpan) {
  health.Start();
  // Asleep from 07:58:00 to 08:50:00: the wall clock's offset from boot time stays.
  readings.slept += 52 * 60 * Second;
  Advance(52 * 60);
  health.Poll();
  // Over a weekend: the start has its date.
  readings.slept += 2 * 86'400 * Second;
  Advance(2 * 86'400);
  health.Poll();
  EXPECT_THAT(Lines(), ElementsAre("часы синхронизированы", "компьютер спал 52 мин, с 07:58:00 до 08:50:00",
                                   "компьютер спал 2 сут, с 2026-12-14 08:50:00 до 08:50:00"));
}

// The caretaker hears of the clock when its state changes during the run and,
// while it stays unsynchronised, with the first bell of each day; every bell on
// an unsynchronised clock keeps its journal line.
class ClockAlertTest : public ClockHealthTest {
 protected:
  ClockAlertTest() {
    journal.SetAlertHook([this](journal::Alert kind, const std::string& text) { alerts.emplace_back(kind, text); });
  }
  // A bell of lesson 1's start at the fake clock's time of day.
  void Bell() {
    bell::ScheduledBell bell;
    bell.time = clock.Now() - std::floor(clock.Now());
    health.BellBegan(bell);
  }
  std::vector<std::pair<journal::Alert, std::string>> alerts;
};

TEST_F(ClockAlertTest, TheClockIsToldOnChangeAndOnceADayNotAtEveryBell) {
  health.Start();
  Bell();  // synchronised: nothing
  readings.maxError = 20.0;
  health.Poll();
  Advance(60);
  Bell();
  Advance(45 * 60);
  Bell();
  // The next day, still not synchronised: its first bell is told, the second only journalled.
  Advance(86'400 - 46 * 60);
  Bell();
  Advance(60);
  Bell();
  readings.maxError = 0.3;
  health.Poll();
  health.Poll();

  const std::string unsynced = "часы не синхронизированы с сервером времени (погрешность до 20 с)";
  const std::string atBell = "часы не синхронизированы при звонке (погрешность до 20 с): Понедельник, урок 1, начало ";
  EXPECT_THAT(Lines(), ElementsAre("часы синхронизированы", unsynced, atBell + "(07:59:00)", atBell + "(08:44:00)",
                                   atBell + "(07:58:00)", atBell + "(07:59:00)", "часы синхронизированы"));
  EXPECT_THAT(alerts, ElementsAre(std::pair{journal::Alert::ClockUnsynced, unsynced},
                                  std::pair{journal::Alert::ClockUnsynced, atBell + "(07:58:00)"},
                                  std::pair{journal::Alert::ClockSynced, std::string("часы синхронизированы")}));
}

// A start on an unsynchronised clock (a boot before the time server answers, a
// start the unit retries every minute) is told with its first bell only; a
// clock that finds its time server before any bell is never told, nor its return.
TEST_F(ClockAlertTest, AStartOnAnUnsynchronisedClockIsToldWithItsFirstBell) {
  readings.maxError = std::nullopt;
  health.Start();
  readings.maxError = 0.1;
  health.Poll();
  EXPECT_THAT(alerts, ElementsAre());

  readings.maxError = 30.0;
  ClockHealth restarted{readings, clock, journal};
  restarted.Start();
  EXPECT_THAT(alerts, ElementsAre());
  bell::ScheduledBell bell;
  bell.time = 8 / 24.0;
  restarted.BellBegan(bell);
  restarted.BellBegan(bell);
  readings.maxError = 0.1;
  restarted.Poll();
  EXPECT_THAT(alerts, ElementsAre(std::pair{journal::Alert::ClockUnsynced,
                                            std::string("часы не синхронизированы при звонке (погрешность до 30 с): "
                                                        "Понедельник, урок 1, начало (08:00:00)")},
                                  std::pair{journal::Alert::ClockSynced, std::string("часы синхронизированы")}));
}

// Where the system tells nothing of the synchronisation the watch claims
// neither state: one line and the tooltip say so, and a bell is no alert.
TEST_F(ClockHealthTest, AnUnknownSynchronisationIsSaidAsSuchAndIsNoAlert) {
  int alerts = 0;
  journal.SetAlertHook([&](journal::Alert, const std::string&) { ++alerts; });
  readings.tellsSync = false;
  readings.maxError = std::nullopt;
  health.Start();
  health.Poll();
  EXPECT_EQ(health.ToolTip(), "синхронизация часов неизвестна");
  bell::ScheduledBell bell;
  bell.time = 8 / 24.0;
  health.BellBegan(bell);
  readings.tellsSync = true;
  readings.maxError = 0.2;
  health.Poll();
  EXPECT_THAT(Lines(), ElementsAre("синхронизация часов неизвестна", "часы синхронизированы"));
  EXPECT_EQ(alerts, 0);
}

// The set event comes from the kernel: a real CLOCK_REALTIME timerfd, armed.
TEST(ClockSetWatchTest, ArmsAndHasNoEventWhileTheClockIsLeftAlone) {
  ClockSetWatch watch;
  ASSERT_GE(watch.Fd(), 0);
  EXPECT_FALSE(watch.TakeEvent());
}

}  // namespace
}  // namespace tilora::clock
