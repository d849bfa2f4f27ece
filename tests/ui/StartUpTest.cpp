// Start-up (FormCreate in its order), the driver error path, the schedule file at
// start-up, the bell-off timer's first firing, the window's commands and the exit.
#include <sys/stat.h>

#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "schedule/ScheduleFile.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ColorCaptionButton.h"
#include "ui/TForm2.h"
#include "ui/TimePicker.h"

namespace tilora::ui::testing {
namespace {

using bell::CaptionButton;
using bell::Element;

// The register accesses of one presence probe: of a port that reads back (data
// register 0 before), or at an address where every register reads 0xFF.
std::vector<std::string> ProbeLines(const std::string& data, const std::string& status, const std::string& control,
                                    bool present) {
  if (present)
    return {"read " + data + " 0",  "write " + data + " 0",   "read " + data + " 0",   "write " + data + " 85",
            "read " + data + " 85", "write " + data + " 170", "read " + data + " 170", "write " + data + " 0"};
  return {"read " + data + " 255",  "write " + data + " 0",   "read " + data + " 255",   "write " + data + " 85",
          "write " + data + " 170", "write " + data + " 255", "read " + control + " 255", "read " + status + " 255"};
}

// The three probes of one round with only the port at 0x378 present.
std::vector<std::string> ProbeRound() {
  std::vector<std::string> lines;
  struct Port {
    const char *data, *status, *control;
    bool present;
  };
  for (const Port& port : {Port{"0x3bc", "0x3bd", "0x3be", false}, Port{"0x378", "0x379", "0x37a", true},
                           Port{"0x278", "0x279", "0x27a", false}}) {
    const auto probe = ProbeLines(port.data, port.status, port.control, port.present);
    lines.insert(lines.end(), probe.begin(), probe.end());
  }
  return lines;
}

// What the start-up sees at each register access: the access, then the schedule
// file's size (or "no file") and whether row 1 of Monday is ticked at that moment.
std::string Moment() {
  struct stat status {};
  std::string file = ::stat(schedule::ScheduleFileName, &status) == 0
                         ? "file " + std::to_string(status.st_size)
                         : std::string("no file");
  QCheckBox* box = InForm1<QCheckBox>("CheckBox1");
  return file + (box && box->isChecked() ? ", row 1 on" : ", row 1 off");
}

class StartUp : public WindowFixture {
 protected:
  std::vector<std::string> AccessesSince(std::size_t first) const {
    const auto lines = platform.AccessLines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end()};
  }
  // Automatic mode, daily sub-mode, "OFF" the last manual command: the captions as
  // designed and as start-up sets them.
  void ExpectAutomaticDailyCaptions() const { ExpectAutomaticDailyCaptions(*form); }
  static void ExpectAutomaticDailyCaptions(const TForm1& window) {
    const auto red = [&](CaptionButton button) { return window.IsCaptionRed(button); };
    EXPECT_TRUE(red(CaptionButton::BitBtn5));
    EXPECT_FALSE(red(CaptionButton::BitBtn4));
    EXPECT_TRUE(red(CaptionButton::BitBtn3));
    EXPECT_FALSE(red(CaptionButton::BitBtn6));
    EXPECT_TRUE(red(CaptionButton::BitBtn2));
    EXPECT_FALSE(red(CaptionButton::BitBtn1));
  }
};

// A platform that notes the moment of every register access of the fake it wraps.
class MomentPlatform final : public lpt::Platform {
 public:
  explicit MomentPlatform(fakes::FakePlatform& fake) : fake_(fake) {}
  std::vector<std::string> moments;

  std::uint32_t GetVersionPlatformId() override { return fake_.GetVersionPlatformId(); }
  void SetLastError(std::uint32_t code) override { fake_.SetLastError(code); }
  std::uint32_t GetLastError() override { return fake_.GetLastError(); }
  lpt::Handle CreateFileA(const std::string& path, std::uint32_t access, std::uint32_t share,
                          std::uint32_t disposition, std::uint32_t attributes) override {
    return fake_.CreateFileA(path, access, share, disposition, attributes);
  }
  bool DeviceIoControl(lpt::Handle device, std::uint32_t code, std::uint8_t* in, std::uint32_t inLength,
                       std::uint8_t* out, std::uint32_t outLength, std::uint32_t* returned) override {
    const std::size_t before = fake_.Accesses().size();
    const bool result = fake_.DeviceIoControl(device, code, in, inLength, out, outLength, returned);
    const auto lines = fake_.AccessLines();
    for (std::size_t i = before; i < lines.size(); ++i) moments.push_back(lines[i] + " | " + Moment());
    return result;
  }
  bool CloseHandle(lpt::Handle handle) override { return fake_.CloseHandle(handle); }
  lpt::Module LoadLibraryA(const std::string& name) override { return fake_.LoadLibraryA(name); }
  lpt::Proc GetProcAddress(lpt::Module module, const std::string& name) override {
    return fake_.GetProcAddress(module, name);
  }
  bool FreeLibrary(lpt::Module module) override { return fake_.FreeLibrary(module); }
  lpt::ScHandle OpenSCManagerA(lpt::Proc fn, const char* machine, const char* database,
                               std::uint32_t access) override {
    return fake_.OpenSCManagerA(fn, machine, database, access);
  }
  bool CloseServiceHandle(lpt::Proc fn, lpt::ScHandle handle) override { return fake_.CloseServiceHandle(fn, handle); }
  lpt::ScHandle CreateServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                               const std::string& displayName, std::uint32_t access, std::uint32_t serviceType,
                               std::uint32_t startType, std::uint32_t errorControl,
                               const std::string& binaryPath) override {
    return fake_.CreateServiceA(fn, manager, serviceName, displayName, access, serviceType, startType, errorControl,
                                binaryPath);
  }
  bool StartServiceA(lpt::Proc fn, lpt::ScHandle service, std::uint32_t count, const char** arguments) override {
    return fake_.StartServiceA(fn, service, count, arguments);
  }
  lpt::ScHandle OpenServiceA(lpt::Proc fn, lpt::ScHandle manager, const std::string& serviceName,
                             std::uint32_t access) override {
    return fake_.OpenServiceA(fn, manager, serviceName, access);
  }
  bool DeleteService(lpt::Proc fn, lpt::ScHandle service) override { return fake_.DeleteService(fn, service); }
  std::string ProgramPath() override { return fake_.ProgramPath(); }
  void PortOut(std::uint16_t address, std::uint8_t value) override { fake_.PortOut(address, value); }
  std::uint8_t PortIn(std::uint16_t address) override { return fake_.PortIn(address); }

 private:
  fakes::FakePlatform& fake_;
};

// The whole ordered start-up as the port sees it: the construction's probes and
// the port list's probes before the file is touched, then the line switched off
// once the file exists and is loaded.
TEST_F(StartUp, PortAccessesAndFileStepsInOrder) {
  struct Case {
    const char* name;
    bool fileBefore;
    const char* probing;    // the moment during both probe rounds
    const char* switchOff;  // the moment of the switch-off write
  };
  const Case cases[] = {
      {"first start", false, "no file, row 1 off", "file 3024, row 1 off"},
      {"file with row 1 on", true, "file 3024, row 1 off", "file 3024, row 1 on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakePlatform fake;
    fake.deviceOpens = {{true}};
    fake.AddPresentPort(0x378);
    MomentPlatform observed(fake);
    ::unlink(schedule::ScheduleFileName);
    if (c.fileBefore) {
      auto file = FirstRunBytes();
      const auto row1 = RecordBytes(schedule::PickerDate + 0.3125, schedule::PickerDate + 0.34375, true);
      std::copy(row1.begin(), row1.end(), file.begin());
      WriteFile(schedule::ScheduleFileName, file);
    }
    TForm1 window(observed, clock, boxes);

    std::vector<std::string> expected;
    for (int round = 0; round < 2; ++round)
      for (const std::string& line : ProbeRound()) expected.push_back(line + " | " + c.probing);
    expected.push_back(std::string("write 0x378 0 | ") + c.switchOff);
    EXPECT_EQ(observed.moments, expected);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(window.Timer1().Enabled());
  }
}

TEST_F(StartUp, FirstStartCreatesTheFileAndOpensNormally) {
  Start();
  EXPECT_EQ(ReadFile(schedule::ScheduleFileName), FirstRunBytes());
  EXPECT_TRUE(boxes.shown.empty());
  for (int n = 1; n <= schedule::RowCount; ++n) ASSERT_FALSE(form->IsChecked(n)) << n;
  for (int k = 1; k <= 2 * schedule::RowCount; ++k) ASSERT_FALSE(form->IsPickerEnabled(k)) << k;

  // Automatic mode, daily sub-mode, line off, tick running, clock shown, port listed.
  ExpectAutomaticDailyCaptions();
  EXPECT_FALSE(form->IsShown(Element::Shape1));
  EXPECT_FALSE(form->IsShown(Element::GroupBox1));
  EXPECT_TRUE(form->IsShown(Element::GroupBox2));
  EXPECT_TRUE(form->IsShown(Element::GroupBox3));
  EXPECT_TRUE(form->Timer1().Enabled());
  EXPECT_EQ(form->Timer1().Interval(), 10);
  EXPECT_EQ(form->Timer1().Native()->timerType(), Qt::PreciseTimer);
  auto* comboBox = Find<QComboBox>("ComboBox1");
  ASSERT_EQ(comboBox->count(), 1);
  EXPECT_EQ(comboBox->itemText(0), "$378");
  EXPECT_EQ(comboBox->currentText(), "$378");
  EXPECT_EQ(platform.DataWrites(0x378).back(), 0);
}

class DriverError : public StartUp, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(DriverError, BoxThenTheRemainingStepsThenTheQuit) {
  const std::uint32_t code = GetParam();
  platform.deviceOpens = {};
  platform.laterOpens = {false, code};
  platform.libraryLoads = false;
  bool listFilledWhileBoxOpen = true;
  boxes.onShow = [&] { listFilledWhileBoxOpen = InForm1<QComboBox>("ComboBox1")->currentText() != "<...>"; };
  Start();

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Ошибка при создании объекта Lpt,  драйвер ERROR,  код = " + std::to_string(code));
  EXPECT_EQ(boxes.shown[0].caption, "ERROR");
  EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::None);
  EXPECT_FALSE(listFilledWhileBoxOpen);

  // Steps 3 to 14 ran against the connection that is not ready.
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->count(), 0);
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->currentText(), "");
  EXPECT_EQ(ReadFile(schedule::ScheduleFileName), FirstRunBytes());
  EXPECT_TRUE(form->Timer1().Enabled());
  EXPECT_TRUE(form->IsShown(Element::GroupBox3));

  // The quit was posted: the message loop ends as soon as it runs.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(5000);
  EXPECT_EQ(QApplication::exec(), 0);

  // Nothing rang, and nothing reached a register at all, the exit included.
  form->close();
  EXPECT_TRUE(platform.Accesses().empty());
  EXPECT_EQ(boxes.shown.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Codes, DriverError, ::testing::Values(2u, 5u, 3221225506u));

// A file that ends early keeps the rows it holds and they ring: start-up goes
// on, and the box comes once the tick runs. The rest stay design-time rows.
TEST_F(StartUp, AShortFileLoadsWhatItHoldsAndItsBellsRing) {
  struct Case {
    std::size_t size;
    int rows;
    const char* missing;
  };
  for (const Case& c : {Case{100, 4, "Понедельник, уроки 5–18; Вторник"},
                        Case{2000, 83, "Пятница, уроки 12–18; Суббота; Произвольный"}}) {
    SCOPED_TRACE(c.size);
    ::unlink(schedule::ScheduleFileName);
    boxes.shown.clear();
    boxes.timetableFaults.clear();
    std::vector<std::uint8_t> file;
    for (int row = 1; row <= schedule::RowCount; ++row) {
      // Row n at 07:59 plus n minutes: Monday's row 1 at 08:00.
      const auto record = RecordBytes(schedule::PickerDate + (479 + row) / 1440.0,
                                      schedule::PickerDate + (479.5 + row) / 1440.0, row <= 4);
      file.insert(file.end(), record.begin(), record.end());
    }
    file.resize(c.size);
    WriteFile(schedule::ScheduleFileName, file);
    bool tickOnUnderTheBox = false;
    boxes.onShow = [&] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form1 = qobject_cast<TForm1*>(window)) tickOnUnderTheBox = form1->Timer1().Enabled();
    };
    fakes::FakePlatform fake;
    fake.deviceOpens = {{true}};
    fake.AddPresentPort(0x378);
    TForm1 window(fake, clock, boxes);

    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.shown.front().text;
    EXPECT_EQ(boxes.shown[0].text, "Read beyond end of file.");
    EXPECT_EQ(boxes.shown[0].caption, "Тилора");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
    ASSERT_EQ(boxes.timetableFaults.size(), 1u);
    EXPECT_TRUE(boxes.timetableFaults[0].starts_with("short: расписание ")) << boxes.timetableFaults[0];
    EXPECT_NE(boxes.timetableFaults[0].find(std::string("не загружены: ") + c.missing), std::string::npos)
        << boxes.timetableFaults[0];
    EXPECT_TRUE(tickOnUnderTheBox);

    for (int n = c.rows; n <= c.rows + 1; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(window.PickerValue(2 * n - 1), schedule::PickerDate + (n <= c.rows ? (479 + n) / 1440.0 : 0.0));
    }
    // The whole start-up ran: line off, tick, clock; and Monday's 08:00 rings.
    EXPECT_EQ(fake.DataWrites(0x378).back(), 0);
    EXPECT_TRUE(window.Timer1().Enabled());
    EXPECT_TRUE(window.IsShown(Element::GroupBox3));
    ExpectAutomaticDailyCaptions(window);
    window.Timer1().Fire();
    EXPECT_EQ(fake.DataWrites(0x378).back(), 255);
  }
}

// No row to be had (an empty file, a folder by the file's name): one error box,
// and the window opens with the tick off, as ever.
TEST_F(StartUp, AnUnreadableFileGivesOneErrorBoxAndLeavesTheTickOff) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* box;
    const char* fault;
  };
  const Case cases[] = {
      {"empty file", [] { WriteFile(schedule::ScheduleFileName, {}); }, "Read beyond end of file.",
       " не читается: файл пуст; "},
      {"folder", [] { std::filesystem::create_directory(schedule::ScheduleFileName); }, "File access denied.",
       " не создаётся: это папка, а не файл (Is a directory); уберите его"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(schedule::ScheduleFileName);
    c.make();
    boxes.shown.clear();
    boxes.timetableFaults.clear();
    fakes::FakePlatform fake;
    fake.deviceOpens = {{true}};
    fake.AddPresentPort(0x378);
    TForm1 window(fake, clock, boxes);

    ASSERT_EQ(boxes.shown.size(), 1u) << boxes.shown.front().text;
    EXPECT_EQ(boxes.shown[0].text, c.box);
    EXPECT_EQ(boxes.shown[0].caption, "Тилора");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
    ASSERT_EQ(boxes.timetableFaults.size(), 1u);
    EXPECT_TRUE(boxes.timetableFaults[0].starts_with("unreadable: расписание ")) << boxes.timetableFaults[0];
    EXPECT_NE(boxes.timetableFaults[0].find(c.fault), std::string::npos) << boxes.timetableFaults[0];

    // The rest of FormCreate was skipped: no switch-off write after the probes, no
    // tick, no clock; the mode buttons show their design-time look.
    std::vector<std::string> probes = ProbeRound();
    const auto round = ProbeRound();
    probes.insert(probes.end(), round.begin(), round.end());
    EXPECT_EQ(fake.AccessLines(), probes);
    EXPECT_FALSE(window.Timer1().Enabled());
    EXPECT_FALSE(window.IsShown(Element::GroupBox3));
    EXPECT_TRUE(window.IsShown(Element::GroupBox2));
    EXPECT_FALSE(window.IsShown(Element::GroupBox1));
    EXPECT_FALSE(window.IsShown(Element::Shape1));
    ExpectAutomaticDailyCaptions(window);

    // "Автоматический режим" starts the tick.
    window.findChild<QPushButton*>("BitBtn5")->click();
    EXPECT_TRUE(window.Timer1().Enabled());
  }
}

TEST_F(StartUp, TheBellOffTimerFiresOnceAboutTenSecondsAfterStartUp) {
  Start();
  EXPECT_TRUE(form->Timer2().Enabled());
  EXPECT_EQ(form->Timer2().Interval(), 10'000);
  EXPECT_GT(form->Timer2().RemainingTime(), 0);
  EXPECT_LE(form->Timer2().RemainingTime(), 10'000);
  EXPECT_FALSE(form->IsShown(Element::Shape1));

  const std::size_t before = platform.Accesses().size();
  form->Timer2().Fire();
  EXPECT_EQ(AccessesSince(before), std::vector<std::string>{"write 0x378 0"});
  EXPECT_FALSE(form->Timer2().Enabled());  // and so it fires no more
  EXPECT_FALSE(form->IsShown(Element::Shape1));
}

// At exit the line goes low, however it was high, and no timer is left to raise it.
TEST_F(StartUp, ExitWritesZeroToTheSelectedPort) {
  struct Case {
    const char* name;
    std::function<void(TForm1&)> raiseLine;
    std::function<void(TForm1&)> exit;
  };
  const Case cases[] = {
      {"during a bell pulse, by Выход",
       [](TForm1& window) {
         window.SetPickerTimeOfDay(1, 8 / 24.0);  // Monday row 1 at 08:00:00
         window.SetChecked(1, true);
         window.Timer1().Fire();
       },
       [](TForm1& window) { window.N2Click(); }},
      {"after manual ON, by the close button",
       [](TForm1& window) {
         window.BitBtn4Click();
         window.BitBtn1Click();
       },
       [](TForm1& window) { window.close(); }},
      {"after manual ON, another port typed but not chosen",
       [](TForm1& window) {
         window.findChild<QComboBox*>("ComboBox1")->setEditText("$3BC");
         window.BitBtn4Click();
         window.BitBtn1Click();
       },
       [](TForm1& window) { window.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(schedule::ScheduleFileName);
    fakes::FakePlatform fake;
    fake.deviceOpens = {{true}};
    fake.AddPresentPort(0x378);
    TForm1 window(fake, clock, boxes);
    c.raiseLine(window);
    const std::uint16_t base = window.SelectedPortCode() == lpt::PortCode3BC ? 0x3BC : 0x378;
    ASSERT_EQ(fake.DataWrites(base).back(), 255);
    ASSERT_TRUE(window.IsShown(Element::Shape1));

    const std::size_t before = fake.Accesses().size();
    c.exit(window);
    const auto lines = fake.AccessLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>{(base == 0x3BC ? "write 0x3bc 0" : "write 0x378 0")});
    EXPECT_FALSE(window.Timer1().Enabled());
    EXPECT_FALSE(window.Timer2().Enabled());
    EXPECT_TRUE(boxes.shown.empty());
  }
}

TEST_F(StartUp, SaveButtonWritesTheRowsAndReportsAFailure) {
  Start();
  form->SetPickerTimeOfDay(39, 0.375);  // Tuesday row 2
  form->CheckBox(20)->click();
  Find<QPushButton>("Button1")->click();
  EXPECT_TRUE(boxes.shown.empty());
  auto expected = FirstRunBytes();
  const auto row20 = RecordBytes(schedule::PickerDate + 0.375, schedule::PickerDate, true);
  std::copy(row20.begin(), row20.end(), expected.begin() + 19 * 24);
  EXPECT_EQ(ReadFile(schedule::ScheduleFileName), expected);

  // The file vanished during the run: the save fails at its open, and nothing is
  // created or read back.
  ::unlink(schedule::ScheduleFileName);
  form->Button1Click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "File not found.");
  EXPECT_EQ(boxes.shown[0].caption, "Тилора");
  EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
  struct stat status {};
  EXPECT_NE(::stat(schedule::ScheduleFileName, &status), 0);
  EXPECT_TRUE(form->IsChecked(20));
}

TEST_F(StartUp, AboutCommandShowsOneAboutBoxAndClosingOnlyHidesIt) {
  Start();
  auto* form2 = new TForm2(form.get());
  form->SetAboutBox(form2);
  EXPECT_TRUE(form2->isHidden());
  EXPECT_EQ(form2->windowTitle(), QStringLiteral("Тилора (Справка)"));
  EXPECT_EQ(form2->size(), QSize(290, 109));
  auto* title = form2->findChild<QLabel*>("StaticText1");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Программа управления подачей звонков"));
  EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_TRUE(title->font().bold());
  EXPECT_NE(form2->findChild<QLabel*>("StaticText2"), nullptr);
  EXPECT_NE(form2->findChild<QLabel*>("StaticText3"), nullptr);

  form->N3Click();
  form->N3Click();
  EXPECT_TRUE(form2->isVisible());
  EXPECT_EQ(form->findChildren<TForm2*>().size(), 1);
  form2->close();
  EXPECT_TRUE(form2->isHidden());
  EXPECT_EQ(form->findChildren<TForm2*>().size(), 1);
  form->N3Click();
  EXPECT_TRUE(form2->isVisible());

  // Esc and Enter close it, as they close a dialog; other keys do not.
  const std::pair<Qt::Key, Qt::KeyboardModifiers> closing[] = {
      {Qt::Key_Escape, {}}, {Qt::Key_Return, {}}, {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto& [key, modifiers] : closing) {
    SCOPED_TRACE(static_cast<int>(key));
    form->N3Click();
    QTest::keyClick(form2, Qt::Key_A);
    QTest::keyClick(form2, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(form2->isVisible());
    QTest::keyClick(form2, key, modifiers);
    EXPECT_TRUE(form2->isHidden());
  }
  form->N3Click();
  EXPECT_TRUE(form2->isVisible());
}

}  // namespace
}  // namespace tilora::ui::testing
