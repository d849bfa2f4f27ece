#include <deque>
#include <functional>
#include <map>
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
    if (value == lpt::LineLow) plan_ = nullptr;
    answers_.push_back([done, write = Put(port, value)] { done(write); });
  }
  void Then(std::function<void()> next) override { answers_.push_back(std::move(next)); }
  void PlanEnd(line::LineClock::duration, Lowered done) override { plan_ = std::move(done); }
  void Finish() override { Answer(); }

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
    if (value != lpt::LineLow)
      raised_[Base(port)] = port;
    else
      raised_.erase(Base(port));
    return {port, value, true, line::LineClock::now()};
  }

  fakes::FakePlatform& platform_;
  std::deque<std::function<void()>> answers_;
  Lowered plan_;
  std::map<std::uint16_t, lpt::PortCode> raised_;  // written high, by base address
};

struct HeardCalls final : BellListener {
  std::vector<std::string> heard;
  void BellBegan(const ScheduledBell& bell) override { heard.push_back("began row " + std::to_string(bell.row)); }
  void BellEnded() override { heard.push_back("ended"); }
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

}  // namespace
}  // namespace tilora::bell::test
