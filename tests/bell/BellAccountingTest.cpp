#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "tests/bell/BellRig.h"
#include "tests/fakes/TempFolder.h"

namespace tilora::bell::test {
namespace {

using ::testing::ElementsAreArray;

// The controller in its fake window with the journal listening, its watch of
// the modes polled once a second, as the program runs them. `seconds` is the
// rig's own time: it runs on over a stall and not over a step of the wall clock.
class Morning {
 public:
  explicit Morning(Ms start)
      : rig_(DayStart(1) + start), journal_(rig_.WallClock()), bells_(journal_, [this] { return rig_.Now() / 1000.0; }) {
    journal_.OpenFile((folder_ / "journal.log").string());
    journal_.SetAlertHook([this](journal::Alert kind, const std::string& text) {
      const char* name = kind == journal::Alert::BellMissed      ? "missed"
                         : kind == journal::Alert::ManualMode    ? "manual"
                         : kind == journal::Alert::AutomaticMode ? "automatic"
                                                                 : "other";
      alerts_.push_back(std::string(name) + ": " + text);
    });
    bells_.Watch(rig_.Surface().book, nullptr);
    rig_.Bell().AddListener(bells_);
  }

  BellRig& Rig() { return rig_; }
  void Poll() { bells_.Poll(); }
  // Runs to `at` (a Monday time of day), polling the watch each second.
  void RunTo(Ms at) {
    while (rig_.Now() < DayStart(1) + at) {
      rig_.RunTo(std::min(rig_.Now() + 1'000, DayStart(1) + at));
      bells_.Poll();
    }
  }
  // The journal's lines without their stamps.
  std::vector<std::string> Lines() const {
    std::ifstream in(folder_ / "journal.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(24));
    return lines;
  }
  const std::vector<std::string>& Alerts() const { return alerts_; }

 private:
  fakes::TempFolder folder_{"tilora-accounting"};
  BellRig rig_;
  journal::Journal journal_;
  journal::BellJournal bells_;
  std::vector<std::string> alerts_;
};

// Monday's rows as the cases set them: row, start, end; `custom` for the custom sheet.
struct Row {
  int row;
  Ms start, end;
  bool custom = false;
};

// Each case: a morning with a bell passing in an everyday slip, and every line
// the journal has of it. Each bell appears once: rung, or missed with its cause.
struct Case {
  const char* name;
  Ms start;
  std::vector<Row> rows;
  std::function<void(Morning&)> play;
  std::vector<std::string> lines;
  std::vector<std::string> alerts;
};

// The line of the 08:55 bell missed for `cause`.
std::string Missed0855(const char* cause) {
  std::string line = "пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:55:00) — ";
  line.append(cause);
  return line;
}
std::string MissedAlert(const std::string& line) {
  std::string alert = "missed: ";
  alert.append(line);
  return alert;
}

TEST(BellAccounting, EveryPassingBellIsToldOnceWithItsCause) {
  const Case cases[] = {
      {"the clock set forward 5 min over a bell",
       At(8, 54, 0),
       {{2, At(8, 55, 0), At(9, 40, 0)}},
       [](Morning& m) {
         m.RunTo(At(8, 54, 50));
         m.Rig().StepWallClock(5 * 60'000);
         m.RunTo(At(8, 55, 0));
       },
       {Missed0855("часы переведены вперёд на 5 мин")},
       {MissedAlert(Missed0855("часы переведены вперёд на 5 мин"))}},
      {"the clock set forward 5 min right after a read, polled before the next",
       At(8, 54, 0),
       {{2, At(8, 55, 0), At(9, 40, 0)}},
       [](Morning& m) {
         m.RunTo(At(8, 54, 50));
         m.Rig().StepWallClock(5 * 60'000);
         m.Poll();
         m.RunTo(At(8, 55, 0));
       },
       {Missed0855("часы переведены вперёд на 5 мин")},
       {MissedAlert(Missed0855("часы переведены вперёд на 5 мин"))}},
      {"the program stopped 60 s over a bell",
       At(8, 54, 0),
       {{2, At(8, 55, 0), At(9, 40, 0)}},
       [](Morning& m) {
         m.RunTo(At(8, 54, 40));
         m.Rig().Stall(60'000);
         m.RunTo(At(8, 55, 50));
       },
       {Missed0855("компьютер спал или программа стояла 60,0 с")},
       {MissedAlert(Missed0855("компьютер спал или программа стояла 60,0 с"))}},
      {"manual mode over three bells, told again after an hour, then back",
       At(8, 50, 0),
       {{2, At(8, 55, 0), At(9, 40, 0)}, {3, At(10, 0, 0), At(10, 45, 0)}},
       [](Morning& m) {
         m.RunTo(At(8, 50, 0, 500));
         m.Rig().Click(4);
         m.RunTo(At(10, 30, 0));
         m.Rig().Click(5);
         m.RunTo(At(10, 45, 15));
       },
       {"режим: ручной", Missed0855("ручной режим"), "ручной режим: звонок 08:55 не подан",
        "пропущен звонок: Понедельник, урок 2, конец (2026-12-14 09:40:00) — ручной режим",
        "пропущен звонок: Понедельник, урок 3, начало (2026-12-14 10:00:00) — ручной режим",
        "ручной режим: звонок 10:00 не подан", "режим: автоматический",
        "звонок: Понедельник, урок 3, конец (10:45:00), порт $378", "звонок окончен"},
       {"manual: ручной режим: звонок 08:55 не подан", "manual: ручной режим: звонок 10:00 не подан",
        "automatic: режим: автоматический"}},
      // Ticks fall at .003 of each second: manual mode comes before the tick
      // reads 08:55:00, and automatic mode comes back so late in 08:55:59 that
      // the tick first reads 08:56:00.
      {"manual mode from within a bell's second to the last moment of another's",
       At(8, 54, 50, 3),
       {{2, At(8, 55, 0), At(9, 40, 0)}, {5, At(8, 55, 59), At(9, 40, 0)}, {6, At(8, 56, 0), At(9, 40, 0)}},
       [](Morning& m) {
         m.RunTo(At(8, 55, 0, 1));
         m.Rig().Click(4);
         m.RunTo(At(8, 55, 59, 995));
         m.Rig().Click(5);
         m.RunTo(At(8, 56, 15));
       },
       {"режим: ручной", Missed0855("ручной режим"), "ручной режим: звонок 08:55 не подан",
        "режим: автоматический",
        "пропущен звонок: Понедельник, урок 5, начало (2026-12-14 08:55:59) — ручной режим",
        "звонок: Понедельник, урок 6, начало (08:56:00), порт $378", "звонок окончен"},
       {"manual: ручной режим: звонок 08:55 не подан", "automatic: режим: автоматический"}},
      {"the custom sub-mode, its sheet without the row or with another time",
       At(8, 54, 0),
       {{2, At(8, 55, 0), At(9, 40, 0)},
        {3, At(8, 56, 0), At(9, 40, 0)},
        {3, At(8, 56, 0), At(9, 45, 0), true},
        {4, At(8, 57, 0), At(9, 40, 0)},
        {4, At(8, 57, 30), At(9, 45, 0), true}},
       [](Morning& m) {
         m.RunTo(At(8, 54, 30));
         m.Rig().Click(6);
         m.RunTo(At(8, 57, 45));
       },
       {"подрежим: произвольный", Missed0855("подрежим «Произвольный»: в нём этот урок выключен"),
        "звонок: Произвольный, урок 3, начало (08:56:00), порт $378", "звонок окончен",
        "пропущен звонок: Понедельник, урок 4, начало (2026-12-14 08:57:00) — подрежим «Произвольный»: в нём у "
        "этого урока другое время",
        "звонок: Произвольный, урок 4, начало (08:57:30), порт $378", "звонок окончен"},
       {MissedAlert(Missed0855("подрежим «Произвольный»: в нём этот урок выключен")),
        "missed: пропущен звонок: Понедельник, урок 4, начало (2026-12-14 08:57:00) — подрежим «Произвольный»: в "
        "нём у этого урока другое время"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Morning morning(c.start);
    for (const Row& row : c.rows)
      morning.Rig().Surface().book.SetRow(schedule::RowNumber(row.custom ? schedule::CustomSheet : 0, row.row),
                                          static_cast<double>(row.start) / MsPerDay,
                                          static_cast<double>(row.end) / MsPerDay, true);
    c.play(morning);
    EXPECT_THAT(morning.Lines(), ElementsAreArray(c.lines));
    EXPECT_THAT(morning.Alerts(), ElementsAreArray(c.alerts));
  }
}

}  // namespace
}  // namespace tilora::bell::test
