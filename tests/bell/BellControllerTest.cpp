#include "bell/BellController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lpt/PortList.h"
#include "tests/bell/BellRig.h"

namespace tilora::bell::test {
namespace {

using ::testing::ElementsAreArray;

struct RowSpec {
  int n;  // row number 1..126
  double start;
  double end;
  bool on;
};

struct Action {
  Ms at;  // time of day
  std::function<void(BellRig&)> run;
};

Action Press(Ms at, int button) {
  return {at, [button](BellRig& rig) { rig.Click(button); }};
}
Action ChoosePort(Ms at, lpt::PortCode port) {
  return {at, [port](BellRig& rig) { rig.SelectPort(port); }};
}

std::string RedButtons(const FakeBellSurface& surface) {
  std::string names;
  for (std::size_t i = 0; i < surface.red.size(); ++i) {
    if (surface.red[i]) names += (names.empty() ? "" : " ") + std::string(FakeBellSurface::ButtonNames[i]);
  }
  return names;
}

// A day played from the window's creation at `start`: rows set, operator actions at
// their times, timer events as they fall due, up to `until`.
struct TimelineCase {
  std::string name = {};
  std::vector<RowSpec> rows = {};
  std::vector<Action> actions = {};
  std::vector<std::string> timeline = {};
  Ms start = At(7, 59, 30, 3);  // the start-up firing of Timer2 comes at 07:59:40.003
  Ms until = At(8, 0, 20);
  int weekday = 1;
  std::string timeFormat = "%X";
  bool portReady = true;
  int pageAtEnd = -1;    // checked when >= 0
  std::string redAtEnd = {};  // checked when not empty
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

const char* const StartUpFiring = "07:59:40.003 Timer2: $378=0 Timer2 off";
const char* const Ring0800 = "08:00:00.003 Timer1: $378=255 Shape1 shown Timer2 on";
const char* const Hold0800 = "08:00:00.013 Timer1 x99: $378=255";
const char* const Off0810 = "08:00:10.003 Timer2: $378=0 Shape1 hidden Timer2 off";
// "Ручной режим" pressed in automatic mode.
std::string ToManual(const std::string& time, bool indicatorWasShown) {
  return time + " BitBtn4: $378=0" + (indicatorWasShown ? " Shape1 hidden" : "") +
         " GroupBox1 shown GroupBox2 hidden GroupBox3 hidden BitBtn4 red BitBtn5 black Timer1 off";
}

const RowSpec Monday0800{1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true};

const std::vector<TimelineCase>& TimelineCases() {
  static const std::vector<TimelineCase> cases = {
      {.name = "BellAtEight",
       .rows = {Monday0800},
       .timeline = {StartUpFiring, Ring0800, Hold0800, Off0810},
       .pageAtEnd = 0},
      {.name = "StartEqualToEndRingsOncePerTick",
       .rows = {{1, TimeOfDay(8, 0, 0), TimeOfDay(8, 0, 0), true}},
       .timeline = {StartUpFiring, Ring0800, Hold0800, Off0810}},
      {.name = "TwoRowsAtTheSameTimeMakeOnePulse",
       .rows = {Monday0800, {2, TimeOfDay(8, 0, 0), TimeOfDay(8, 30, 0), true}},
       .timeline = {StartUpFiring, "08:00:00.003 Timer1: $378=255 $378=255 Shape1 shown Timer2 on",
                    "08:00:00.013 Timer1 x99: $378=255 $378=255", Off0810}},
      {.name = "MatchDuringThePulseDoesNotExtendIt",
       .rows = {Monday0800, {2, TimeOfDay(8, 45, 5), TimeOfDay(9, 30, 0), true}},
       .timeline = {"08:44:40.003 Timer2: $378=0 Timer2 off",
                    "08:45:00.003 Timer1: $378=255 Shape1 shown Timer2 on", "08:45:00.013 Timer1 x99: $378=255",
                    "08:45:05.003 Timer1 x100: $378=255", "08:45:10.003 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .start = At(8, 44, 30, 3),
       .until = At(8, 45, 20)},
      {.name = "MatchInTheSecondOfTheBellOffStartsANewPulseAtTheNextTick",
       .rows = {Monday0800, {2, TimeOfDay(8, 0, 10), TimeOfDay(9, 0, 0), true}},
       .timeline = {StartUpFiring, Ring0800, Hold0800, "08:00:10.003 Timer1: $378=255", Off0810,
                    "08:00:10.013 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:10.023 Timer1 x98: $378=255",
                    "08:00:20.013 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .until = At(8, 0, 30)},
      {.name = "UntickedRowNeverRings",
       .rows = {{1, TimeOfDay(8, 0, 0), TimeOfDay(8, 0, 5), false}},
       .timeline = {StartUpFiring}},
      {.name = "DailyOnSundayRingsNothingAndShowsTheCustomSheet",
       .rows = {{109, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true}},
       .timeline = {StartUpFiring},
       .weekday = 7,
       .pageAtEnd = 6},
      {.name = "CustomOnSundayRings",
       .rows = {{109, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true}},
       .actions = {Press(At(7, 59, 30, 3), 6)},
       .timeline = {"07:59:30.003 BitBtn6: BitBtn3 black BitBtn6 red", StartUpFiring, Ring0800, Hold0800, Off0810},
       .weekday = 7,
       .pageAtEnd = 6},
      {.name = "CustomFollowsTheCustomSheetNotToday",
       .rows = {Monday0800, {110, TimeOfDay(8, 0, 5), TimeOfDay(9, 0, 0), true}},
       .actions = {Press(At(7, 59, 30, 3), 6)},
       .timeline = {"07:59:30.003 BitBtn6: BitBtn3 black BitBtn6 red", StartUpFiring,
                    "08:00:05.003 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:05.013 Timer1 x99: $378=255",
                    "08:00:15.003 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .pageAtEnd = 6},
      // The start-up countdown is restarted by the pulse (its firing would cut it):
      // a bell right after a restart rings its ten seconds.
      {.name = "BellWithinTenSecondsOfStartUpRingsItsTenSeconds",
       .rows = {Monday0800},
       .timeline = {"08:00:00.003 Timer1: $378=255 Shape1 shown", Hold0800, Off0810},
       .start = At(7, 59, 55, 3)},
      {.name = "FailedPortWritesStillShowTheIndicatorAndArmTheBellOff",
       .rows = {Monday0800},
       .timeline = {"07:59:40.003 Timer2: Timer2 off", "08:00:00.003 Timer1: Shape1 shown Timer2 on",
                    "08:00:10.003 Timer2: Shape1 hidden Timer2 off"},
       .portReady = false},
      // Without seconds a time matches for its whole minute: every bell-off is
      // followed by a new pulse one tick later.
      {.name = "FormatWithoutSecondsHoldsTheLineForTheMinute",
       .rows = {Monday0800},
       .timeline = {StartUpFiring, Ring0800, "08:00:00.013 Timer1 x1000: $378=255", Off0810,
                    "08:00:10.013 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:10.023 Timer1 x1000: $378=255",
                    "08:00:20.013 Timer2: $378=0 Shape1 hidden Timer2 off",
                    "08:00:20.023 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:20.033 Timer1 x497: $378=255"},
       .until = At(8, 0, 25),
       .timeFormat = "%H:%M"},
      {.name = "FormatWithoutSecondsEndsTenSecondsAfterTheLastPulseOfTheMinute",
       .rows = {Monday0800},
       .timeline = {"08:00:45.013 Timer1: $378=255 Shape1 shown", "08:00:45.023 Timer1 x1000: $378=255",
                    "08:00:55.013 Timer2: $378=0 Shape1 hidden Timer2 off",
                    "08:00:55.023 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:55.033 Timer1 x497: $378=255",
                    "08:01:05.023 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .start = At(8, 0, 45, 3),
       .until = At(8, 1, 20),
       .timeFormat = "%H:%M"},

      // Operating modes.
      {.name = "ManualModeDuringAPulseLowersAtOnceAndAgainAtThePulseEnd",
       .rows = {Monday0800},
       .actions = {Press(At(8, 0, 3), 4)},
       .timeline = {StartUpFiring, Ring0800, Hold0800,
                    ToManual("08:00:03.000", true),
                    "08:00:10.003 Timer2: $378=0 Timer2 off"},
       .redAtEnd = "BitBtn2 BitBtn3 BitBtn4"},
      {.name = "PendingBellOffEndsAManualOn",
       .rows = {Monday0800},
       .actions = {Press(At(8, 0, 3), 4), Press(At(8, 0, 5), 1)},
       .timeline = {StartUpFiring, Ring0800, Hold0800,
                    ToManual("08:00:03.000", true),
                    "08:00:05.000 BitBtn1: $378=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "08:00:10.003 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .redAtEnd = "BitBtn1 BitBtn3 BitBtn4"},
      {.name = "StartUpFiringEndsAnEarlyManualOn",
       .actions = {Press(At(7, 59, 31), 4), Press(At(7, 59, 32), 1)},
       .timeline = {ToManual("07:59:31.000", false),
                    "07:59:32.000 BitBtn1: $378=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "07:59:40.003 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .until = At(7, 59, 50),
       .redAtEnd = "BitBtn1 BitBtn3 BitBtn4"},
      {.name = "AutomaticAgainDuringAPulseLowersUntilTheNextTick",
       .rows = {Monday0800},
       .actions = {Press(At(8, 0, 0, 500), 5)},
       .timeline = {StartUpFiring, Ring0800, "08:00:00.013 Timer1 x49: $378=255",
                    "08:00:00.500 BitBtn5: $378=0 Shape1 hidden", "08:00:00.503 Timer1: $378=255 Shape1 shown",
                    "08:00:00.513 Timer1 x49: $378=255", Off0810}},
      {.name = "SubModeSurvivesManualAndBack",
       .rows = {{110, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true},
                {1, TimeOfDay(8, 0, 30), TimeOfDay(8, 45, 0), true}},
       .actions = {Press(At(7, 59, 35), 6), Press(At(7, 59, 45), 4), Press(At(7, 59, 50), 5)},
       .timeline = {"07:59:35.000 BitBtn6: BitBtn3 black BitBtn6 red", StartUpFiring,
                    ToManual("07:59:45.000", false),
                    "07:59:50.000 BitBtn5: $378=0 GroupBox1 hidden GroupBox2 shown GroupBox3 shown BitBtn4 black "
                    "BitBtn5 red Timer1 on",
                    "08:00:00.000 Timer1: $378=255 Shape1 shown Timer2 on", "08:00:00.010 Timer1 x99: $378=255",
                    "08:00:10.000 Timer2: $378=0 Shape1 hidden Timer2 off"},
       .until = At(8, 0, 40),
       .pageAtEnd = 6,
       .redAtEnd = "BitBtn2 BitBtn5 BitBtn6"},
      {.name = "OnTwiceOffTwiceAndManualInManualActsLikeOff",
       .actions = {Press(At(7, 59, 31), 4), Press(At(7, 59, 32), 1), Press(At(7, 59, 33), 1),
                   Press(At(7, 59, 34), 2), Press(At(7, 59, 35), 2), Press(At(7, 59, 36), 1),
                   Press(At(7, 59, 37), 4)},
       .timeline = {ToManual("07:59:31.000", false),
                    "07:59:32.000 BitBtn1: $378=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "07:59:33.000 BitBtn1: $378=255",
                    "07:59:34.000 BitBtn2: $378=0 Shape1 hidden BitBtn1 black BitBtn2 red",
                    "07:59:35.000 BitBtn2: $378=0",
                    "07:59:36.000 BitBtn1: $378=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "07:59:37.000 BitBtn4: $378=0 Shape1 hidden BitBtn1 black BitBtn2 red"},
       .until = At(7, 59, 38)},

      // The port box changed while the line is high: the 0 goes to the port chosen
      // now and to the port left high, so no bell is left ringing; later pulses use
      // the new port alone.
      {.name = "PortChangedDuringAPulse",
       .rows = {Monday0800, {2, TimeOfDay(8, 0, 30), TimeOfDay(9, 0, 0), true}},
       .actions = {ChoosePort(At(8, 0, 5), lpt::PortCode3BC)},
       .timeline = {StartUpFiring, Ring0800, Hold0800, "08:00:05.000 ComboBox1: $3BC",
                    "08:00:10.003 Timer2: $3BC=0 $378=0 Shape1 hidden Timer2 off",
                    "08:00:30.003 Timer1: $3BC=255 Shape1 shown Timer2 on", "08:00:30.013 Timer1 x99: $3BC=255",
                    "08:00:40.003 Timer2: $3BC=0 Shape1 hidden Timer2 off"},
       .until = At(8, 0, 50)},
      {.name = "PortChangedDuringAManualOn",
       .actions = {Press(At(7, 59, 45), 4), Press(At(7, 59, 46), 1), ChoosePort(At(7, 59, 47), lpt::PortCode278),
                   Press(At(7, 59, 48), 2), Press(At(7, 59, 49), 1), ChoosePort(At(7, 59, 50), lpt::PortCode378),
                   Press(At(7, 59, 51), 5)},
       .timeline = {StartUpFiring, ToManual("07:59:45.000", false),
                    "07:59:46.000 BitBtn1: $378=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "07:59:47.000 ComboBox1: $278",
                    "07:59:48.000 BitBtn2: $278=0 $378=0 Shape1 hidden BitBtn1 black BitBtn2 red",
                    "07:59:49.000 BitBtn1: $278=255 Shape1 shown BitBtn1 red BitBtn2 black",
                    "07:59:50.000 ComboBox1: $378",
                    "07:59:51.000 BitBtn5: $378=0 $278=0 Shape1 hidden GroupBox1 hidden GroupBox2 shown "
                    "GroupBox3 shown BitBtn1 black BitBtn2 red BitBtn4 black BitBtn5 red Timer1 on"},
       .until = At(7, 59, 52)},
  };
  return cases;
}

class BellTimeline : public ::testing::TestWithParam<TimelineCase> {
 protected:
  void TearDown() override { schedule::SetLongTimeFormat("%X"); }
};

TEST_P(BellTimeline, Plays) {
  const TimelineCase& c = GetParam();
  schedule::SetLongTimeFormat(c.timeFormat);
  const Ms day = DayStart(c.weekday);
  BellRig rig(day + c.start, c.portReady);
  for (const RowSpec& row : c.rows) rig.Surface().book.SetRow(row.n, row.start, row.end, row.on);
  rig.Surface().book.SetActivePage(3);  // the operator left another sheet in front

  for (const Action& action : c.actions) {
    rig.RunTo(day + action.at);
    action.run(rig);
  }
  rig.RunTo(day + c.until);

  EXPECT_THAT(rig.Timeline(), ElementsAreArray(c.timeline));
  if (c.pageAtEnd >= 0) {
    EXPECT_EQ(rig.Surface().book.ActivePage(), c.pageAtEnd);
  }
  if (!c.redAtEnd.empty()) {
    EXPECT_EQ(RedButtons(rig.Surface()), c.redAtEnd);
  }
}

INSTANTIATE_TEST_SUITE_P(Bell, BellTimeline, ::testing::ValuesIn(TimelineCases()),
                         [](const auto& info) { return info.param.name; });

// Each of the six buttons, alone from the start-up state: every call it makes on
// the window and the port, in order. None touches Timer2.
TEST(BellButtons, MakeTheirEffectsInOrder) {
  struct Case {
    int button;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {1, {"write $378 255", "Shape1 shown", "BitBtn1 red", "BitBtn2 black"}},
      {2, {"write $378 0", "Shape1 hidden", "BitBtn1 black", "BitBtn2 red"}},
      {3, {"BitBtn3 red", "BitBtn6 black"}},
      {4,
       {"BitBtn4 red", "BitBtn5 black", "GroupBox1 shown", "GroupBox2 hidden", "Timer1 off", "GroupBox3 hidden",
        "write $378 0", "Shape1 hidden", "BitBtn1 black", "BitBtn2 red"}},
      {5,
       {"BitBtn4 black", "BitBtn5 red", "GroupBox1 hidden", "GroupBox2 shown", "Timer1 on", "GroupBox3 shown",
        "write $378 0", "Shape1 hidden", "BitBtn1 black", "BitBtn2 red"}},
      {6, {"BitBtn3 black", "BitBtn6 red"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("BitBtn" + std::to_string(c.button));
    BellRig rig(DayStart(1) + At(9, 0, 0));
    rig.RecordCalls();
    rig.Click(c.button);
    EXPECT_THAT(rig.TakeCalls(), ElementsAreArray(c.calls));
  }
}

// One tick with row 3 matching, in either sub-mode: the clock label is set at the
// start of each of the eighteen row steps, and RingBell's three effects come in
// row 3's step, in order.
TEST(BellTick, SetsTheClockAtEveryRowStepAndRingsInItsRow) {
  struct Case {
    const char* name;
    int subModeButton;
    int row;  // row number N of row 3 of the sheet in use
    int page;
  };
  for (const Case& c : {Case{"daily", 3, 3, 0}, Case{"custom", 6, 111, 6}}) {
    SCOPED_TRACE(c.name);
    BellRig rig(DayStart(1) + At(7, 59, 59, 990));
    rig.Surface().book.SetRow(c.row, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
    rig.Click(c.subModeButton);
    rig.RecordCalls();
    rig.RunTo(DayStart(1) + At(8, 0, 0));

    std::vector<std::string> expected(3, "clock 08:00:00");
    // Ten milliseconds after start-up: the pulse restarts the start-up countdown.
    expected.insert(expected.end(), {"write $378 255", "Shape1 shown", "Timer2 off", "Timer2 on"});
    expected.insert(expected.end(), 15, "clock 08:00:00");
    EXPECT_THAT(rig.TakeCalls(), ElementsAreArray(expected));
    EXPECT_EQ(rig.Surface().book.ActivePage(), c.page);
  }
}

// The clock is read once per tick: a second that begins while a tick runs counts
// from the next tick on, and every row step of the tick shows the same time.
TEST(BellTick, ReadsTheClockOncePerTick) {
  BellRig rig(DayStart(1) + At(7, 59, 59, 989));
  rig.Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
  std::vector<std::string> captions;
  const auto record = rig.Surface().onCall;
  rig.Surface().onCall = [&](const std::string& call) {
    record(call);
    if (call.starts_with("clock ")) captions.push_back(call.substr(6));
    if (call == "clock 07:59:59" && captions.size() == 1) rig.Nudge(1);  // 07:59:59.999 -> 08:00:00.000
  };

  rig.RunTo(DayStart(1) + At(8, 0, 0));
  EXPECT_EQ(rig.Line(0x378), 0);
  ASSERT_EQ(captions.size(), 18u);
  EXPECT_EQ(captions.front(), "07:59:59");
  EXPECT_EQ(captions.back(), "07:59:59");

  rig.RunTo(DayStart(1) + At(8, 0, 0, 10));  // the next tick
  EXPECT_EQ(rig.Line(0x378), 255);
}

// A bell in the first ten seconds after start-up, while the bell-off timer's
// start-up countdown runs: the listeners hear it begin, and end ten seconds later.
TEST(BellListeners, HearABellDuringTheStartUpCountdown) {
  struct Recorder final : BellListener {
    std::vector<std::string> heard;
    void BellBegan(const ScheduledBell& b) override { heard.push_back("began row " + std::to_string(b.row)); }
    void BellEnded() override { heard.push_back("ended"); }
  } recorder;
  BellRig rig(DayStart(1) + At(7, 59, 55));
  rig.Bell().AddListener(recorder);
  rig.Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
  rig.RunTo(DayStart(1) + At(8, 0, 20));
  EXPECT_THAT(recorder.heard, ElementsAreArray({"began row 1", "ended"}));
  EXPECT_EQ(rig.Line(0x378), 0);
}

// What the listeners hear: one call per pulse with the row and edge that began
// it (not one per tick or per overlapping match), the pulse's end, the manual
// buttons and the mode buttons.
TEST(BellListeners, HearOnePulseOnceWithItsRowAndTheButtons) {
  struct Recorder final : BellListener {
    std::vector<std::string> heard;
    void BellBegan(const ScheduledBell& b) override {
      heard.push_back("began sheet " + std::to_string(b.sheet) + " row " + std::to_string(b.row) +
                      (b.edge == BellEdge::Start ? " start " : " end ") + lpt::PortLabel(b.port));
    }
    void BellEnded() override { heard.push_back("ended"); }
    void ManualOn() override { heard.push_back("on"); }
    void ManualOff() override { heard.push_back("off"); }
    void ModeChanged(ModeChange m) override { heard.push_back("mode " + std::to_string(static_cast<int>(m))); }
  } recorder;
  BellRig rig(DayStart(2) + At(7, 59, 40));
  rig.Bell().AddListener(recorder);
  // Row 2 of Tuesday starts at 08:00:00 and row 3 ends at 08:00:05, inside that pulse.
  rig.Surface().book.SetRow(20, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
  rig.Surface().book.SetRow(21, TimeOfDay(7, 15, 0), TimeOfDay(8, 0, 5), true);
  rig.Surface().book.SetRow(22, TimeOfDay(7, 0, 0), TimeOfDay(8, 0, 30), true);
  rig.RunTo(DayStart(2) + At(8, 0, 41));
  rig.Click(4);
  rig.Click(1);
  rig.Click(2);
  rig.Click(5);
  rig.Click(6);
  rig.Click(3);

  EXPECT_THAT(recorder.heard,
              ElementsAreArray({"began sheet 1 row 2 start $378", "ended", "began sheet 1 row 4 end $378", "ended",
                                "mode 0", "on", "off", "mode 1", "mode 3", "mode 2"}));
}

// Failed writes are told one by one; the first write that goes through after
// them is told once, with how many failed, and a good write after good ones
// tells nothing.
TEST(BellListeners, HearAWriteThatWorksAgainOnceAfterFailures) {
  struct Recorder final : BellListener {
    std::vector<std::string> heard;
    void PortWriteFailed(lpt::PortCode, std::uint8_t value) override {
      heard.push_back("failed " + std::to_string(value));
    }
    void PortWriteWorksAgain(lpt::PortCode port, int failed) override {
      heard.push_back("works again on " + lpt::PortLabel(port) + " after " + std::to_string(failed));
    }
  } recorder;
  BellRig rig(DayStart(1) + At(9, 0, 0));
  rig.Bell().AddListener(recorder);
  rig.Click(4);  // manual mode: its switch-off goes through
  rig.Platform().ioctlResult = false;
  rig.Platform().ioctlError = lpt::ErrorGenFailure;
  rig.Click(1);
  rig.Click(2);
  rig.Platform().ioctlResult = true;
  rig.Platform().ioctlError = lpt::ErrorSuccess;
  rig.Click(1);
  rig.Click(2);
  EXPECT_THAT(recorder.heard, ElementsAreArray({"failed 255", "failed 0", "works again on $378 after 2"}));
}

}  // namespace
}  // namespace tilora::bell::test

namespace tilora::bell::test {
namespace {

// The clock set back after a bell: its second comes round again, and the bell
// must not ring twice; a pulse in progress keeps its ten seconds of real time.
TEST(BellClockSetBack, ABellThatBeganDoesNotBeginAgain) {
  struct Cases {
    const char* name;
    Ms stepAt;   // rig time of the step (the wall clock equals it until then)
    Ms stepBy;
    Ms lineLowAt;  // rig time by which the pulse has ended
  } const cases[] = {
      {"after the pulse, back 15 s", At(8, 0, 12), -15'000, At(8, 0, 10, 1)},
      {"during the pulse, back 5 s", At(8, 0, 3), -5'000, At(8, 0, 10, 1)},
      // The tick's last read before the step fell short of the bell's second's end.
      {"at the end of the bell's second, back 20 s", At(8, 0, 0, 980), -20'000, At(8, 0, 10, 1)},
      {"after the pulse, back 1 h", At(8, 0, 30), -3'600'000, At(8, 0, 10, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Count final : BellListener {
      int began = 0;
      void BellBegan(const ScheduledBell&) override { ++began; }
    } count;
    BellRig rig(DayStart(1) + At(7, 59, 30));
    rig.Bell().AddListener(count);
    rig.Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
    rig.RunTo(DayStart(1) + c.stepAt);
    rig.StepWallClock(c.stepBy);
    rig.RunTo(DayStart(1) + c.lineLowAt);
    EXPECT_EQ(rig.Line(0x378), 0) << "the pulse outlived its ten seconds";
    // Long enough for the wall clock to pass 08:00:00 again.
    rig.RunTo(DayStart(1) + c.stepAt - c.stepBy + At(0, 0, 20));
    EXPECT_EQ(rig.Line(0x378), 0);
    EXPECT_EQ(count.began, 1);
  }
}

// What the tick cannot have compared: the whole seconds after the latest it
// read and before the next read, told with those two reads. Ticks fall every 10 ms of rig
// time from 07:59:30.010; a step sets the wall clock between two ticks.
TEST(BellTickSkips, TellsTheWholeSecondsNoReadFellIn) {
  struct Step {
    Ms at;  // rig time
    Ms by;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> told;
    std::function<void(BellRig&)> before = {};
  };
  const Case cases[] = {
      {"forward 30 s", {{At(7, 59, 58, 500), 30'000}}, {"07:59:58.500 -> 08:00:28.510"}},
      {"forward 1 s over a second's start", {{At(7, 59, 59, 995), 1'000}}, {"07:59:59.990 -> 08:00:01.000"}},
      {"forward 0.9 s", {{At(7, 59, 58, 500), 900}}, {}},
      {"forward 1.49 s within two seconds", {{At(7, 59, 58), 1'490}}, {}},
      {"back 5 s, then forward 5 s", {{At(7, 59, 58), -5'000}, {At(7, 59, 59), 5'000}}, {}},
      {"forward 20 s and back 20 s", {{At(7, 59, 50), 20'000}, {At(7, 59, 52), -20'000}},
       {"07:59:50.000 -> 08:00:10.010"}},
      {"custom sub-mode", {{At(7, 59, 58, 500), 3'000}}, {"07:59:58.500 -> 08:00:01.510 custom"},
       [](BellRig& rig) { rig.Click(6); }},
      {"manual mode for a minute", {}, {},
       [](BellRig& rig) {
         rig.Click(4);
         rig.RunTo(DayStart(1) + At(8, 0, 40));
         rig.Click(5);
       }},
      {"the start-up's own scan ended at 07:58:00", {}, {"07:58:00.000 -> 07:59:30.010"},
       [](BellRig& rig) { rig.Bell().SeenUntil(schedule::TDateTime(DayStart(1) + At(7, 58, 0)) / MsPerDay); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Recorder final : BellListener {
      std::vector<std::string> told;
      void TimeSkipped(schedule::TDateTime from, schedule::TDateTime to, bool custom) override {
        told.push_back(ClockText(std::llround(from * MsPerDay)) + " -> " + ClockText(std::llround(to * MsPerDay)) +
                       (custom ? " custom" : ""));
      }
    } recorder;
    BellRig rig(DayStart(1) + At(7, 59, 30));
    rig.Bell().AddListener(recorder);
    if (c.before) c.before(rig);
    for (const Step& step : c.steps) {
      rig.RunTo(DayStart(1) + step.at);
      rig.StepWallClock(step.by);
    }
    rig.RunTo(std::max(rig.Now(), DayStart(1) + At(8, 0, 45)));
    EXPECT_THAT(recorder.told, ElementsAreArray(c.told));
  }
}

// On a day the calendar keeps quiet each switched-on bell of the day's own sheet
// is told once, in its second, as the tick would have rung it (one bell a
// second, a row's start before its end); a Sunday's silence is the week's own.
TEST(BellListeners, HearTheBellsTheCalendarSilences) {
  struct QuietMondayAndSunday final : schedule::DayRule {
    schedule::DaySheet SheetOn(schedule::TDateTime now) const override {
      const schedule::DaySheet week = schedule::WeekdaySheet(now);
      return schedule::IsoDayOfWeek(now) == 1 ? schedule::DaySheet{week.sheet, false} : week;
    }
    std::string Describe(schedule::TDateTime) const override { return "тихо"; }
  } rule;
  struct Recorder final : BellListener {
    std::vector<std::string> heard;
    void BellBegan(const ScheduledBell&) override { heard.push_back("began"); }
    void BellSilenced(const ScheduledBell& b) override {
      heard.push_back("silenced sheet " + std::to_string(b.sheet) + " row " + std::to_string(b.row) +
                      (b.edge == BellEdge::Start ? " start " : " end ") +
                      ClockText(std::llround(schedule::TimeOfDay(b.time) * MsPerDay)));
    }
  };
  {
    SCOPED_TRACE("quiet Monday, the clock set back 3 s at 08:00:06");
    Recorder recorder;
    BellRig rig(DayStart(1) + At(7, 59, 55), true, &rule);
    rig.Bell().AddListener(recorder);
    rig.Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 0, 5), true);
    rig.Surface().book.SetRow(2, TimeOfDay(8, 0, 5), TimeOfDay(8, 30, 0), true);  // row 1's end's second
    rig.Surface().book.SetRow(3, TimeOfDay(8, 0, 2), TimeOfDay(8, 30, 0), false);
    rig.RunTo(DayStart(1) + At(8, 0, 6));
    rig.StepWallClock(-3'000);
    rig.RunTo(DayStart(1) + At(8, 0, 15));
    EXPECT_THAT(recorder.heard,
                ElementsAreArray({"silenced sheet 0 row 1 start 08:00:00.000", "silenced sheet 0 row 1 end 08:00:05.000"}));
    EXPECT_EQ(rig.Line(0x378), 0);
  }
  {
    SCOPED_TRACE("Sunday");
    Recorder recorder;
    BellRig rig(DayStart(7) + At(7, 59, 55), true, &rule);
    rig.Bell().AddListener(recorder);
    rig.Surface().book.SetRow(schedule::RowNumber(schedule::CustomSheet, 1), TimeOfDay(8, 0, 0),
                              TimeOfDay(8, 45, 0), true);
    rig.RunTo(DayStart(7) + At(8, 0, 5));
    EXPECT_TRUE(recorder.heard.empty());
  }
}

}  // namespace
}  // namespace tilora::bell::test
