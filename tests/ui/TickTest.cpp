// The tick copies today's rows only when the window says something changed (or
// at a new second): every change an operator or the program can make must reach
// it within the same second, saved or not.
#include <QCheckBox>
#include <QTabWidget>
#include <QTime>
#include <QString>

#include "tests/ui/WindowFixture.h"
#include "ui/TimePicker.h"

namespace tilora::ui::testing {
namespace {

class TickFollowsTheWindow : public WindowFixture {
 protected:
  void SetUp() override {
    clock.Set(schedule::LocalDateTime{2026, 12, 14, 7, 59, 59, 100});  // a Monday
    Start();
    form->Timer1Timer();  // today's rows copied in this second
  }
  void TickAt(int millisecond) {
    clock.Set(schedule::LocalDateTime{2026, 12, 14, 7, 59, 59, millisecond});
    form->Timer1Timer();
  }
  std::uint8_t Line() const { return platform.RegisterValue(0x378); }
};

TEST_F(TickFollowsTheWindow, ATimeTypedIntoARowThatIsOnRingsAtTheNextTick) {
  Find<QCheckBox>("CheckBox1")->setChecked(true);
  TickAt(105);
  Find<TimePicker>("DateTimePicker1")->setTime(QTime(7, 59, 59));  // as the operator types it
  TickAt(110);
  EXPECT_EQ(Line(), 255);
}

TEST_F(TickFollowsTheWindow, ABoxTickedOnARowOfThisSecondRingsAtTheNextTick) {
  Find<TimePicker>("DateTimePicker2")->SetTimeOfDay((7 * 3600 + 59 * 60 + 59) / 86400.0);
  TickAt(105);
  Find<QCheckBox>("CheckBox1")->setChecked(true);
  TickAt(110);
  EXPECT_EQ(Line(), 255);
}

TEST_F(TickFollowsTheWindow, AnotherTabClickedIsTakenBackAtTheNextTick) {
  auto* pages = Find<QTabWidget>("PageControl1");
  ASSERT_EQ(pages->currentIndex(), 0);
  pages->setCurrentIndex(3);
  TickAt(110);
  EXPECT_EQ(pages->currentIndex(), 0);
}

}  // namespace
}  // namespace tilora::ui::testing
