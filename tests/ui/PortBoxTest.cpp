// The port box: a text typed into it counts only once it is finished and names a
// listed port; anything else gives way to the port chosen before, and until the
// typing is finished the bell goes to that port.
#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "schedule/ScheduleBook.h"
#include "tests/ui/WindowFixture.h"

namespace tilora::ui::testing {
namespace {

struct TypingCase {
  const char* name;
  bool selectAll;    // the text selected first, so typing replaces it; else the cursor at the end
  const char* keys;  // typed; "\b" is Backspace
  bool byEnter;      // finished by Enter, else by the focus moving on
  const char* finished;
  std::uint16_t port;  // where the bells go once the typing is finished
};

class PortBox : public WindowFixture, public ::testing::WithParamInterface<TypingCase> {
 protected:
  PortBox() {
    platform.AddPresentPort(0x278);
    Start();
    form->show();
    form->activateWindow();
  }
  // The scheduled 08:00:00 bell of Monday's first row, now: the port its raise went to.
  std::uint16_t RingNow() {
    constexpr std::uint16_t Bases[] = {0x3BC, 0x378, 0x278};
    std::size_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = platform.DataWrites(Bases[i]).size();
    form->SetPickerTimeOfDay(schedule::StartPicker(1), 8.0 / 24);
    form->SetChecked(1, true);
    form->Timer1Timer();
    for (int i = 0; i < 3; ++i) {
      const auto writes = platform.DataWrites(Bases[i]);
      if (std::find(writes.begin() + static_cast<std::ptrdiff_t>(before[i]), writes.end(), 255) != writes.end())
        return Bases[i];
    }
    return 0;
  }
};

TEST_P(PortBox, TypedTextCountsOnlyAsAListedPortOnceFinished) {
  const TypingCase& c = GetParam();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto* box = Find<QComboBox>("ComboBox1");
  ASSERT_EQ(box->count(), 2);
  ASSERT_EQ(box->currentText(), "$378");
  box->setFocus();
  QLineEdit* edit = box->lineEdit();
  ASSERT_TRUE(edit->hasFocus());
  if (c.selectAll) {
    edit->selectAll();
  } else {
    QTest::keyClick(edit, Qt::Key_End);
  }
  for (const char* key = c.keys; *key; ++key) {
    if (*key == '\b') {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString(QChar(*key)));
    }
  }

  // A bell while the typing is not finished goes to the port chosen before.
  EXPECT_EQ(RingNow(), 0x378) << "typed: " << box->currentText().toStdString();

  if (c.byEnter) {
    QTest::keyClick(edit, Qt::Key_Return);
  } else {
    Find<QPushButton>("Button1")->setFocus();
    ASSERT_FALSE(edit->hasFocus());
  }
  EXPECT_EQ(box->currentText(), QString::fromLatin1(c.finished));
  EXPECT_EQ(lpt::BaseAddress(static_cast<std::uint8_t>(form->SelectedPortCode())), c.port);
  // The box looks as it did: editable, completing inline, the tooltip kept.
  EXPECT_TRUE(box->isEditable());
  EXPECT_NE(box->completer(), nullptr);
  EXPECT_EQ(box->toolTip(), QStringLiteral("Адрес текущего базового порта LPT"));
}

INSTANTIATE_TEST_SUITE_P(
    Typing, PortBox,
    ::testing::Values(TypingCase{"StrayKey", false, "7", true, "$378", 0x378},
                      TypingCase{"StrayKeyThenFocusMoves", false, "7", false, "$378", 0x378},
                      TypingCase{"PartialText", false, "\b", false, "$378", 0x378},
                      TypingCase{"PartialTextByEnter", false, "\b\b", true, "$378", 0x378},
                      TypingCase{"ListedPortsLabel", true, "$278", true, "$278", 0x278},
                      TypingCase{"ListedPortsLabelThenFocusMoves", true, "$278", false, "$278", 0x278},
                      TypingCase{"UnlistedPortsLabel", true, "$3BC", true, "$378", 0x378},
                      TypingCase{"LowerCaseOfAnUnlistedPort", true, "$3bc", false, "$378", 0x378}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

// A listed label typed in other letters is that port: the box shows it as listed.
using PortBoxCase = WindowFixture;
TEST_F(PortBoxCase, ListedLabelInLowerCaseIsThatPortAsListed) {
  platform.AddPresentPort(0x3BC);
  Start();
  auto* box = Find<QComboBox>("ComboBox1");
  ASSERT_EQ(box->currentText(), "$3BC");
  box->setCurrentIndex(1);
  box->lineEdit()->selectAll();
  QTest::keyClicks(box->lineEdit(), "$3bc");
  QTest::keyClick(box->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(box->currentText(), "$3BC");
  EXPECT_EQ(form->SelectedPortCode(), lpt::PortCode3BC);
}

// With no port listed, nothing typed is taken: the box stays empty and the bells go
// where they go with an empty box (the port at 0x278).
TEST(PortBoxEmpty, NothingTypedIsTakenWhenNoPortIsListed) {
  TemporaryDirectory directory;
  fakes::FakePlatform platform;
  platform.deviceOpens = {{true}};
  fakes::FakeClock clock;
  RecordingBoxes boxes;
  TForm1 form(platform, clock, boxes);
  auto* box = form.findChild<QComboBox*>("ComboBox1");
  ASSERT_EQ(box->count(), 0);
  QTest::keyClicks(box->lineEdit(), "$378");
  emit box->lineEdit()->editingFinished();
  EXPECT_EQ(box->currentText(), "");
  EXPECT_EQ(form.SelectedPortCode(), lpt::PortCode278);
}

}  // namespace
}  // namespace tilora::ui::testing
