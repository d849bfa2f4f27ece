#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bell/BellController.h"
#include "line/Line.h"
#include "tests/bell/BellRig.h"

namespace tilora::bell::test {
namespace {

using ::testing::ElementsAre;

// The line as the line worker is to the window: each write reaches the port at
// once, but its answer waits until the test lets the answers through (a window
// busy elsewhere), and the planned end comes when the test says.
class HeldLine final : public line::Line {
 public:
  explicit HeldLine(fakes::FakePlatform& platform) : platform_(platform) {}

  void Write(lpt::PortCode port, std::uint8_t value, Wrote done) override {
    if (armed_ && armed_->made && armed_->port == port && value == lpt::LineHigh) {
      armed_.reset();  // claimed: answered with the raise made ahead
      answers_.push_back([done, port] { done({port, lpt::LineHigh, true, line::LineClock::now()}); });
      return;
    }
    if (armed_ && !armed_->made) armed_.reset();
    if (value == lpt::LineLow) plan_ = nullptr;
    answers_.push_back([done, write = Put(port, value)] { done(write); });
  }
  void Then(std::function<void()> next) override { answers_.push_back(std::move(next)); }
  void PlanEnd(line::LineClock::duration, Lowered done) override { plan_ = std::move(done); }
  void Finish() override { Answer(); }
  bool Arm(lpt::PortCode port, std::chrono::microseconds in, line::LineClock::duration, Lowered done) override {
    armed_ = Armed{port, in, std::move(done), false};
    return true;
  }
  bool ArmMade() const override { return armed_ && armed_->made; }
  void Disarm() override {
    ++disarms;
    if (armed_ && armed_->made) Put(armed_->port, lpt::LineLow);
    armed_.reset();
  }

  // The raise asked for ahead, as the line holds it: how long before its
  // moment it was asked.
  std::optional<std::chrono::microseconds> ArmedIn() const {
    return armed_ ? std::optional(armed_->in) : std::nullopt;
  }
  // Its moment came: the line raises.
  void MakeArmed() {
    Put(armed_->port, lpt::LineHigh);
    armed_->made = true;
  }
  int disarms = 0;
  int raises = 0;  // writes of LineHigh that reached the port
  bool failRaises = false;                // the device takes no LineHigh (a board that hangs)
  line::LineClock::duration answeredAgo{};  // how long ago the device answers each write

  bool Planned() const { return plan_ != nullptr; }
  // The planned end: every port written high goes low.
  void Reach() {
    std::vector<line::LineWrite> writes;
    for (const auto& raised : std::map(raised_)) writes.push_back(Put(raised.second, lpt::LineLow));
    answers_.push_back([done = std::exchange(plan_, nullptr), writes] { done(writes); });
  }
  void Answer() {
    while (!answers_.empty()) {
      const std::function<void()> answer = std::move(answers_.front());
      answers_.pop_front();
      answer();
    }
  }

 private:
  static std::uint16_t Base(lpt::PortCode port) { return lpt::BaseAddress(static_cast<std::uint8_t>(port)); }
  line::LineWrite Put(lpt::PortCode port, std::uint8_t value) {
    platform_.PortOut(Base(port), value);
    if (value != lpt::LineLow) ++raises;
    if (value != lpt::LineLow)
      raised_[Base(port)] = port;
    else
      raised_.erase(Base(port));
    return {port, value, !(failRaises && value != lpt::LineLow), line::LineClock::now() - answeredAgo};
  }

  struct Armed {
    lpt::PortCode port;
    std::chrono::microseconds in;
    Lowered done;
    bool made;
  };
  fakes::FakePlatform& platform_;
  std::optional<Armed> armed_;
  std::deque<std::function<void()>> answers_;
  Lowered plan_;
  std::map<std::uint16_t, lpt::PortCode> raised_;  // written high, by base address
};

struct HeardCalls final : BellListener {
  std::vector<std::string> heard;
  void BellBegan(const ScheduledBell& bell) override { heard.push_back("began row " + std::to_string(bell.row)); }
  void BellEnded() override { heard.push_back("ended"); }
  void BellEndedAt(const PulseEnd& end) override {
    heard.push_back(end.loweredAgo < 1 ? "ended" : "ended " + std::to_string(std::lround(end.loweredAgo)) + " s ago");
  }
  void TimeSkipped(schedule::TDateTime lastSeen, schedule::TDateTime, bool) override {
    heard.push_back("skipped after " + ClockText(std::llround(lastSeen * MsPerDay)).substr(0, 8));
  }
};

// Monday's row 1 at 08:00:00 over a held line, the window started at 07:59:30.
class HeldBell {
 public:
  HeldBell() : rig_(DayStart(1) + At(7, 59, 30)), line_(rig_.Platform()) {
    rig_.Bell().UseLine(line_);
    rig_.Bell().AddListener(heard_);
    rig_.Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
  }
  BellRig& Rig() { return rig_; }
  HeldLine& Line() { return line_; }
  const std::vector<std::string>& Heard() const { return heard_.heard; }
  void RunTo(Ms at) { rig_.RunTo(DayStart(1) + at); }

 private:
  BellRig rig_;
  HeldLine line_;
  HeardCalls heard_;
};

// A pulse's beginning is told with the raise's answer, not when asked; the
// line is told the pulse's end at its start, once, not at each match after.
TEST(BellOverALine, TellsTheBeginningWithTheRaisesAnswer) {
  HeldBell bell;
  bell.RunTo(At(8, 0, 0, 500));
  EXPECT_EQ(bell.Rig().Line(0x378), 255);
  EXPECT_TRUE(bell.Line().Planned());
  EXPECT_TRUE(bell.Heard().empty()) << "told before the line answered";
  bell.Line().Answer();
  EXPECT_THAT(bell.Heard(), ElementsAre("began row 1"));
}

// The line's planned end and Timer2 end the same pulse: the first to be heard
// ends it for the listeners, the indicator and Timer2; the other changes nothing.
TEST(BellOverALine, ThePlannedEndAndTimer2EndThePulseOnce) {
  struct Case {
    const char* name;
    bool timer2First;
  };
  for (const Case c : {Case{"the line's answer first", false}, Case{"Timer2 first", true}}) {
    SCOPED_TRACE(c.name);
    HeldBell bell;
    bell.RunTo(At(8, 0, 0, 500));
    bell.Line().Answer();
    bell.RunTo(At(8, 0, 9, 990));
    bell.Line().Reach();
    EXPECT_EQ(bell.Rig().Line(0x378), 0) << "the line did not lower itself";
    if (c.timer2First) bell.RunTo(At(8, 0, 10, 100));
    bell.Line().Answer();
    EXPECT_FALSE(bell.Rig().Surface().timer2.Enabled());
    EXPECT_FALSE(bell.Rig().Surface().IsShown(Element::Shape1));
    bell.RunTo(At(8, 0, 30));
    bell.Line().Answer();
    EXPECT_THAT(bell.Heard(), ElementsAre("began row 1", "ended"));
    EXPECT_EQ(bell.Rig().Line(0x378), 0);
  }
}

// A raise the device did not take leaves the line in no known state (a relay
// board that comes back raises it for the rest of the pulse): that pulse's end
// is told from the 0 that ends it, not from the 0 that ended the pulse before.
TEST(BellOverALine, AfterAFailedRaiseTheEndIsToldFromItsOwnZero) {
  HeldBell bell;
  bell.Rig().Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 0, 20), true);
  bell.RunTo(At(8, 0, 0, 500));
  bell.Line().Answer();
  bell.Line().answeredAgo = std::chrono::seconds(30);
  bell.RunTo(At(8, 0, 9, 990));
  bell.Line().Reach();
  bell.Line().Answer();
  bell.Line().answeredAgo = {};
  bell.Line().failRaises = true;
  bell.RunTo(At(8, 0, 20, 500));
  bell.Line().Answer();
  bell.RunTo(At(8, 0, 29, 990));
  bell.Line().Reach();
  bell.Line().Answer();
  EXPECT_THAT(bell.Heard(), ElementsAre("began row 1", "ended 30 s ago", "began row 1", "ended"));
}

// A match late in the pulse, run by a window that hears late, raises the line
// after the line lowered it by itself: the pulse's end lowers it again.
TEST(BellOverALine, ARaiseAfterThePlannedEndDoesNotOutliveThePulse) {
  HeldBell bell;
  bell.Rig().Surface().book.SetRow(2, TimeOfDay(7, 0, 0), TimeOfDay(8, 0, 9), true);
  bell.RunTo(At(8, 0, 1));
  bell.Line().Answer();
  bell.Line().Reach();  // while the window is busy elsewhere...
  bell.RunTo(At(8, 0, 9, 500));  // ...it comes to row 2's end, inside the pulse
  EXPECT_EQ(bell.Rig().Line(0x378), 255);
  bell.Line().Answer();
  EXPECT_EQ(bell.Rig().Line(0x378), 0);
  EXPECT_THAT(bell.Heard(), ElementsAre("began row 1", "ended"));
}

// Just before a bell's second the line is asked to raise itself at it; the
// tick of that second rings the bell and claims the raise, which the line
// already made: the port is written high once, and nothing is withdrawn.
TEST(BellOverALine, AsksForTheRaiseAheadAndTheTicksClaimIt) {
  HeldBell bell;
  bell.RunTo(At(7, 59, 59, 900));
  EXPECT_FALSE(bell.Line().ArmedIn()) << "asked more than 50 ms ahead";
  bell.RunTo(At(7, 59, 59, 990));
  ASSERT_TRUE(bell.Line().ArmedIn());
  EXPECT_GT(*bell.Line().ArmedIn(), std::chrono::microseconds(0));
  EXPECT_LE(*bell.Line().ArmedIn(), std::chrono::milliseconds(50));
  EXPECT_EQ(bell.Rig().Line(0x378), 0) << "raised before its second";
  bell.Line().MakeArmed();
  bell.RunTo(At(8, 0, 0, 5));
  bell.Line().Answer();
  EXPECT_EQ(bell.Line().disarms, 0);
  EXPECT_FALSE(bell.Line().ArmedIn()) << "not claimed";
  EXPECT_EQ(bell.Line().raises, 1);
  EXPECT_TRUE(bell.Rig().Surface().timer2.Enabled());
  EXPECT_THAT(bell.Heard(), ElementsAre("began row 1"));
}

// What withdraws a raise asked for ahead, before or after the line made it:
// the port is low again, and the tick of that second rings nothing.
TEST(BellOverALine, AChangeBeforeTheSecondWithdrawsTheRaise) {
  struct Case {
    const char* name;
    bool made;
    std::function<void(HeldBell&)> change;
  };
  const auto rowOff = [](HeldBell& bell) {
    bell.Rig().Surface().book.SetRow(1, TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), false);
    bell.Rig().Bell().SurfaceChanged();
  };
  const auto manual = [](HeldBell& bell) { bell.Rig().Click(4); };
  const Case cases[] = {
      {"the row switched off", false, rowOff},
      {"the row switched off after the raise", true, rowOff},
      {"manual mode after the raise", true, manual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldBell bell;
    bell.RunTo(At(7, 59, 59, 990));
    ASSERT_TRUE(bell.Line().ArmedIn());
    if (c.made) bell.Line().MakeArmed();
    c.change(bell);
    EXPECT_EQ(bell.Line().disarms, 1);
    bell.RunTo(At(8, 0, 1));
    bell.Line().Answer();
    EXPECT_EQ(bell.Rig().Line(0x378), 0);
    EXPECT_THAT(bell.Heard(), ::testing::Not(::testing::Contains("began row 1")));
  }
}

// The window's thread is held up across the bell's second: a raise the line
// made is the bell, rung on time and told late; one it did not make is
// withdrawn, and the second is told as skipped.
TEST(BellOverALine, ATickAfterTheSecondClaimsTheRaiseOnlyIfMade) {
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "made" : "not made");
    HeldBell bell;
    bell.RunTo(At(7, 59, 59, 990));
    ASSERT_TRUE(bell.Line().ArmedIn());
    if (made) bell.Line().MakeArmed();
    bell.Rig().Stall(3'000);
    bell.RunTo(At(8, 0, 3, 5));
    bell.Line().Answer();
    EXPECT_EQ(bell.Line().disarms, made ? 0 : 1);
    EXPECT_EQ(bell.Rig().Line(0x378), made ? 255 : 0);
    EXPECT_EQ(bell.Line().raises, made ? 1 : 0) << "rung again after its second";
    if (made)
      EXPECT_THAT(bell.Heard(), ElementsAre("began row 1", "skipped after 08:00:00"));
    else
      EXPECT_THAT(bell.Heard(), ElementsAre("skipped after 07:59:59"));
  }
}

}  // namespace
}  // namespace tilora::bell::test
