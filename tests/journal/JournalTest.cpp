#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "schedule/PlainText.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/MemoryBook.h"

namespace tilora::journal {
namespace {

using bell::BellEdge;
using bell::ModeChange;
using bell::ScheduledBell;
using schedule::LocalDateTime;
using schedule::TDateTime;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Monday 14 December 2026 at the given time.
TDateTime Monday(int h, int m, int s = 0, int ms = 0) { return schedule::ToDateTime({2026, 12, 14, h, m, s, ms}); }
double Tod(int h, int m, int s = 0) { return (h * 3600 + m * 60 + s) / 86400.0; }
ScheduledBell Bell(int sheet, int row, BellEdge edge, double timeOfDay, lpt::PortCode port = lpt::PortCode378) {
  return {{sheet, row, edge, schedule::PickerDate + timeOfDay}, port};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tilora-journal-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A faked morning, event by event, and the lines the journal holds after it;
// then a second run appends to the same file.
TEST(BellJournalTest, AFakedMorningIsJournalledAndAppendedAcrossRuns) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  fakes::FakeClock clock;
  struct Step {
    TDateTime at;
    std::function<void(BellJournal&)> event;
  };
  const ScheduledBell first = Bell(0, 1, BellEdge::Start, Tod(8, 0), lpt::PortCode378);
  const ScheduledBell second = Bell(0, 1, BellEdge::End, Tod(8, 45), lpt::PortCode3BC);
  const ScheduledBell custom = Bell(6, 18, BellEdge::Start, Tod(9, 5, 30), lpt::PortCode278);
  const std::vector<Step> morning = {
      {Monday(8, 0, 0, 4), [&](BellJournal& j) { j.BellBegan(first); }},
      {Monday(8, 0, 10, 4), [](BellJournal& j) { j.BellEnded(); }},
      {Monday(8, 45, 0, 1), [&](BellJournal& j) { j.BellBegan(second); }},
      // Failed writes: one line for the run, one when a write goes through again.
      {Monday(8, 45, 10, 2), [](BellJournal& j) { j.PortWriteFailed(lpt::PortCode3BC, 0); }},
      {Monday(8, 45, 10, 2), [](BellJournal& j) { j.BellEnded(); }},
      {Monday(9, 0), [](BellJournal& j) { j.PortWriteWorksAgain(lpt::PortCode3BC, 1); }},
      {Monday(9, 0), [](BellJournal& j) { j.ModeChanged(ModeChange::Manual); }},
      {Monday(9, 1), [](BellJournal& j) { j.PortWriteFailed(lpt::PortCode378, 255); }},
      {Monday(9, 1), [](BellJournal& j) { j.ManualOn(); }},
      {Monday(9, 2), [](BellJournal& j) { j.PortWriteWorksAgain(lpt::PortCode378, 1); }},
      {Monday(9, 2), [](BellJournal& j) { j.ManualOff(); }},
      {Monday(9, 3), [](BellJournal& j) { j.ModeChanged(ModeChange::Automatic); }},
      {Monday(9, 4), [](BellJournal& j) { j.ModeChanged(ModeChange::Custom); }},
      {Monday(9, 5, 30, 999), [&](BellJournal& j) { j.BellBegan(custom); }},
      {Monday(9, 6), [](BellJournal& j) { j.ModeChanged(ModeChange::Daily); }},
  };
  {
    Journal journal(clock);
    ASSERT_TRUE(journal.OpenFile(path));
    BellJournal bell(journal, [&clock] { return clock.Now() * 86'400; });
    for (const Step& step : morning) {
      clock.Set(step.at);
      step.event(bell);
    }
    journal.Write(Priority::Notice, SavedText(42));
  }
  {
    Journal journal(clock);
    ASSERT_TRUE(journal.OpenFile(path));
    clock.Set(Monday(10, 50));
    journal.Write(Priority::Info, ErrorBoxText("Disk full."));
  }
  EXPECT_THAT(Lines(path),
              ElementsAreArray({
                  "2026-12-14 08:00:00.004 звонок: Понедельник, урок 1, начало (08:00:00), порт $378",
                  "2026-12-14 08:00:10.004 звонок окончен",
                  "2026-12-14 08:45:00.001 звонок: Понедельник, урок 1, конец (08:45:00), порт $3BC",
                  "2026-12-14 08:45:10.002 ошибка записи в порт $3BC (значение 0)",
                  "2026-12-14 08:45:10.002 звонок окончен",
                  "2026-12-14 09:00:00.000 запись в порт снова проходит (неудачных записей подряд: 1)",
                  "2026-12-14 09:00:00.000 режим: ручной",
                  "2026-12-14 09:01:00.000 ошибка записи в порт $378 (значение 255)",
                  "2026-12-14 09:01:00.000 ручной режим: ON, звонок не включился — ошибка записи в порт $378",
                  "2026-12-14 09:02:00.000 запись в порт снова проходит (неудачных записей подряд: 1)",
                  "2026-12-14 09:02:00.000 ручной режим: OFF, звонок выключен",
                  "2026-12-14 09:03:00.000 режим: автоматический",
                  "2026-12-14 09:04:00.000 подрежим: произвольный",
                  "2026-12-14 09:05:30.999 звонок: Произвольный, урок 18, начало (09:05:30), порт $278",
                  "2026-12-14 09:06:00.000 подрежим: ежедневный",
                  "2026-12-14 09:06:00.000 расписание сохранено, включено уроков: 42",
                  "2026-12-14 10:50:00.000 окно ошибки: Disk full.",
              }));
  EXPECT_EQ(LastStamp(path), Monday(10, 50));
}

TEST(BellJournalTest, PrefixesPriorityOnStandardErrorForTheSystemJournal) {
  fakes::FakeClock clock(Monday(8, 0));
  Journal journal(clock);
  journal.CopyToStandardError();
  ::testing::internal::CaptureStderr();
  journal.Write(Priority::Error, "ошибка записи в порт $378 (значение 255)");
  journal.Write(Priority::Notice, "звонок окончен");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "<3>ошибка записи в порт $378 (значение 255)\n<5>звонок окончен\n");
}

// A journal that cannot be written: reported once on standard error, the
// caller goes on.
TEST(BellJournalTest, AJournalThatCannotBeWrittenIsReportedOnce) {
  fakes::FakeClock clock(Monday(8, 0));
  for (const char* path : {"/nonexistent-dir/journal.log", "/dev/full"}) {
    SCOPED_TRACE(path);
    Journal journal(clock);
    ::testing::internal::CaptureStderr();
    journal.OpenFile(path);
    journal.Write(Priority::Notice, "звонок окончен");
    journal.Write(Priority::Notice, "звонок окончен");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::HasSubstr(std::string("журнал «") + path + "»"));
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

// Every line of the file but those in `broken` is a stamped line of UTF-8 text
// (that none has another glued on, the lines themselves show).
void ExpectWholeLines(const std::vector<std::string>& lines, const std::set<std::size_t>& broken) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (broken.count(i)) continue;
    TDateTime t = 0;
    EXPECT_TRUE(ParseStamp(lines[i], t)) << i << ": " << lines[i];
    EXPECT_EQ(schedule::PlainText(lines[i], lines[i].size()), lines[i]) << i << ": not whole UTF-8";
  }
}

// A disk that fills up under the journal and frees again: the file keeps whole
// lines only (a line the disk took in part stands alone, nothing glued to it),
// the next line that goes through says how many were lost and when, and the
// failure and the return are said once each, on standard error and as alerts.
TEST(BellJournalTest, AFullDiskLosesWholeLinesAndSaysHowMany) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  fakes::FakeClock clock;
  std::size_t room = SIZE_MAX;  // bytes the disk still takes
  Journal journal(clock, [&room](int fd, const char* data, std::size_t size) -> long {
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min(size, room);
    if (room != SIZE_MAX) room -= n;
    return static_cast<long>(::write(fd, data, n));
  });
  ASSERT_TRUE(journal.OpenFile(path));
  std::vector<std::pair<Alert, std::string>> alerts;
  journal.SetAlertHook([&](Alert kind, const std::string& text) { alerts.emplace_back(kind, text); });
  const std::string at0800 = "звонок: Понедельник, урок 1, начало (08:00:00), порт $378";
  const std::string lost3 = "потеряно строк: 3 (с 2026-12-14 08:00:10.004 до 2026-12-14 08:45:10.002)";
  struct Step {
    TDateTime at;
    std::size_t room;
    std::string text;
  };
  const Step steps[] = {
      {Monday(8, 0, 0, 4), SIZE_MAX, at0800},
      {Monday(8, 0, 10, 4), 24 + 3, "звонок окончен"},  // cut inside "в"
      {Monday(8, 45, 0, 1), 0, "звонок: Понедельник, урок 1, конец (08:45:00), порт $378"},
      {Monday(8, 45, 10, 2), 0, "звонок окончен"},
      // Room for the count of lost lines and part of the line after it.
      {Monday(8, 55, 0, 1), 1 + 24 + lost3.size() + 1 + 24 + 20,
       "звонок: Понедельник, урок 2, начало (08:55:00), порт $378"},
      {Monday(9, 0), SIZE_MAX, "режим: ручной"},
  };
  ::testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    clock.Set(step.at);
    room = step.room;
    journal.Write(Priority::Notice, step.text);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::vector<std::string> lines = Lines(path);
  EXPECT_THAT(lines, ElementsAreArray({
                         "2026-12-14 08:00:00.004 " + at0800,
                         std::string("2026-12-14 08:00:10.004 \xD0\xB7\xD0"),
                         "2026-12-14 08:55:00.001 " + lost3,
                         std::string("2026-12-14 08:55:00.001 звонок: Пон"),
                         std::string("2026-12-14 09:00:00.000 потеряно строк: 1 (с 2026-12-14 08:55:00.001 до "
                                     "2026-12-14 08:55:00.001)"),
                         std::string("2026-12-14 09:00:00.000 режим: ручной"),
                     }));
  ExpectWholeLines(lines, {1, 3});
  const std::string lostText =
      "журнал «" + path + "» не записывается: строка записана не целиком; звонки идут дальше без него";
  const std::string backText = "журнал «" + path +
                               "» снова записывается; потеряно строк: 4 (с 2026-12-14 08:00:10.004 до 2026-12-14 "
                               "08:55:00.001)";
  EXPECT_THAT(alerts, ElementsAre(std::pair{Alert::JournalLost, lostText}, std::pair{Alert::JournalBack, backText}));
  EXPECT_EQ(err, "tilora: " + lostText + "\ntilora: " + backText + "\n");

  std::ifstream in(path);
  EXPECT_EQ(SummariseLastSchoolDay(in),
            "Последний учебный день в журнале: 2026-12-14 (понедельник)\n"
            "Звонков подано: 1\n"
            "  08:00:00  Понедельник, урок 1, начало\n"
            "Не подано: 0\n"
            "Пропущено: 0\n"
            "Неудачных записей в порт: 0\n"
            "Потеряно строк журнала: 4\n"
            "  с 08:00:10 до 08:45:10: 3\n"
            "  с 08:55:00 до 08:55:00: 1\n"
            "Повреждённых строк журнала: 2\n");
}

// The same on a real file size limit (what a full disk does to a write: part
// of it, then an error), with the system's own write.
TEST(BellJournalTest, AFileSizeLimitLeavesWholeLines) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(2);  // the reports are another test's
    fakes::FakeClock clock(Monday(8, 0));
    Journal journal(clock);
    if (!journal.OpenFile(path)) ::_exit(2);
    journal.Write(Priority::Notice, "звонок: Понедельник, урок 1, начало (08:00:00), порт $378");
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path) + 24 + 5);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    clock.Set(Monday(8, 0, 10));
    journal.Write(Priority::Notice, "звонок окончен");
    clock.Set(Monday(8, 0, 20));
    journal.Write(Priority::Notice, "режим: ручной");
    if (::setrlimit(RLIMIT_FSIZE, &saved) != 0) ::_exit(2);
    clock.Set(Monday(8, 1));
    journal.Write(Priority::Notice, "режим: автоматический");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> lines = Lines(path);
  EXPECT_THAT(lines, ElementsAreArray({
                         std::string("2026-12-14 08:00:00.000 звонок: Понедельник, урок 1, начало (08:00:00), "
                                     "порт $378"),
                         std::string("2026-12-14 08:00:10.000 \xD0\xB7\xD0\xB2\xD0"),
                         std::string("2026-12-14 08:01:00.000 потеряно строк: 2 (с 2026-12-14 08:00:10.000 до "
                                     "2026-12-14 08:00:20.000)"),
                         std::string("2026-12-14 08:01:00.000 режим: автоматический"),
                     }));
  ExpectWholeLines(lines, {1});
}

// A journal file that cannot be opened at start (its folder is not there yet):
// said at once, also to the alert hook set later; opened again with a line at
// most once a minute, then the lines lost meanwhile are counted.
TEST(BellJournalTest, AJournalThatCannotBeOpenedIsTriedAgainOnceAMinute) {
  TempDir dir;
  const std::string path = dir / "later/journal.log";
  fakes::FakeClock clock(Monday(7, 59));
  Journal journal(clock);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(journal.OpenFile(path));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("не открывается: нет такого файла или папки"));
  std::vector<Alert> alerts;
  journal.SetAlertHook([&](Alert kind, const std::string& text) {
    alerts.push_back(kind);
    EXPECT_THAT(text, ::testing::HasSubstr("журнал «" + path + "»"));
  });
  EXPECT_THAT(alerts, ElementsAre(Alert::JournalLost));

  std::filesystem::create_directory(dir / "later");
  ::testing::internal::CaptureStderr();
  clock.Set(Monday(7, 59, 59, 999));
  journal.Write(Priority::Notice, "запуск");
  EXPECT_FALSE(std::filesystem::exists(path)) << "opened again within the minute";
  clock.Set(Monday(8, 0));
  journal.Write(Priority::Notice, "звонок окончен");
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(Lines(path), ElementsAre("2026-12-14 08:00:00.000 потеряно строк: 1 (с 2026-12-14 07:59:59.999 до "
                                       "2026-12-14 07:59:59.999)",
                                       "2026-12-14 08:00:00.000 звонок окончен"));
  EXPECT_THAT(alerts, ElementsAre(Alert::JournalLost, Alert::JournalBack));
}

// Journals as a full disk and a power cut left them before lines were written
// whole: a line cut inside a character with the next one glued on, a bell's
// line cut short, zeros; and causes of missed bells, a bell not rung that is
// dated. The summary reads past the broken lines and counts them, for the last
// school day, a date, or a span of days.
TEST(JournalFileTest, SummaryReadsPastBrokenLinesForADayOrASpan) {
  std::string journal =
      "2026-12-14 07:59:00.000 запуск: Тилора 1.0.0, связь с портом: прямой доступ, порты: $378\n"
      "2026-12-14 08:00:00.004 звонок: Понедельник, урок 1, начало (08:00:00), порт $378\n"
      "2026-12-14 08:00:10.004 звонок окон\xD0"
      "2026-12-14 08:45:00.001 звонок: Понедельник, урок 1, конец (08:45:00), порт $378\n"
      "2026-12-14 08:45:10.002 звонок окончен\n"
      "2026-12-14 08:55:00.001 звонок: Понедельник, урок 2, нач\n"
      "2026-12-14 09:00:00.000 потеряно строк: 2 (с 2026-12-14 08:55:00.001 до 2026-12-14 08:55:10.001)\n" +
      std::string(16, '\0') +
      "\n"
      "2026-12-14 09:40:00.001 пропущен звонок: Понедельник, урок 2, конец (2026-12-14 09:40:00) — ручной режим\n"
      "2026-12-14 09:41:00.000 звонок не подан: Понедельник, урок 3, начало (2026-12-14 09:40:59) — порт $378 не "
      "отвечает\n"
      "2026-12-15 08:00:00.002 звонок: Вторник, урок 1, начало (08:00:00), порт $378\n"
      "2026-12-15 08:00:10.002 пропущен звонок: Вторник, урок 1, конец (2026-12-15 08:45:00) — программа не работала\n"
      "2026-12-15 09:00:00.000 потеряно строк: 2 (с 2026-12-15 08:55:00.001 до 2026-12-15 08:55:10.001)\n";
  const std::string monday =
      "Звонков подано: 2\n"
      "  08:00:00  Понедельник, урок 1, начало\n"
      "  08:45:00  Понедельник, урок 1, конец\n"
      "Не подано: 1\n"
      "  09:40:59  Понедельник, урок 3, начало — порт $378 не отвечает\n"
      "Пропущено: 1\n"
      "  09:40:00  Понедельник, урок 2, конец — ручной режим\n"
      "Неудачных записей в порт: 0\n"
      "Потеряно строк журнала: 2\n"
      "  с 08:55:00 до 08:55:10: 2\n"
      "Повреждённых строк журнала: 3\n";
  const std::string tuesday =
      "Звонков подано: 1\n"
      "  08:00:00  Вторник, урок 1, начало\n"
      "Не подано: 0\n"
      "Пропущено: 1\n"
      "  08:45:00  Вторник, урок 1, конец — программа не работала\n"
      "Неудачных записей в порт: 0\n"
      "Потеряно строк журнала: 2\n"
      "  с 08:55:00 до 08:55:10: 2\n";
  std::istringstream last(journal), day(journal), span(journal);
  EXPECT_EQ(SummariseLastSchoolDay(last), "Последний учебный день в журнале: 2026-12-15 (вторник)\n" + tuesday);
  EXPECT_EQ(SummariseDays(day, Monday(0, 0), Monday(0, 0)), "Журнал за 2026-12-14 (понедельник)\n" + monday);
  EXPECT_EQ(SummariseDays(span, Monday(0, 0) - 1, Monday(0, 0) + 1),
            "2026-12-13 (воскресенье): в журнале нет записей о звонках\n"
            "\n"
            "Журнал за 2026-12-14 (понедельник)\n" +
                monday +
                "\n"
                "Журнал за 2026-12-15 (вторник)\n" +
                tuesday +
                "\n"
                "Итого за 2026-12-13 — 2026-12-15: звонков подано 3, не подано 1, пропущено 2, неудачных записей в "
                "порт 0, потеряно строк журнала 4, повреждённых строк 3\n");
}

TEST(JournalFileTest, DaysAreReadAsIsoDates) {
  EXPECT_EQ(ParseDay("2026-12-14"), Monday(0, 0));
  EXPECT_EQ(ParseDay("2028-02-29"), schedule::ToDateTime({2028, 2, 29}));
  for (const char* text : {"2026-02-29", "2026-13-01", "2026-12-32", "14.12.2026", "2026-1-14", "2026-12-14x", ""})
    EXPECT_EQ(ParseDay(text), std::nullopt) << text;
}

TEST(JournalFileTest, LastStampSkipsACutLineAndSummaryTellsTheLastSchoolDay) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  {
    std::ofstream out(path);
    out << "2026-12-11 08:00:00.002 звонок: Пятница, урок 1, начало (08:00:00), порт $378\n"
           "2026-12-14 07:30:00.100 запуск: Тилора 1.0.0, связь с портом: драйвер, порты: $378\n"
           "2026-12-14 07:30:00.101 пропущен звонок: Суббота, урок 1, начало (2026-12-12 09:00:00)\n"
           "2026-12-14 08:45:00.001 звонок: Понедельник, урок 1, конец (08:45:00), порт $378\n"
           "2026-12-14 08:00:00.001 звонок: Понедельник, урок 1, начало (08:00:00), порт $378\n"
           "2026-12-14 08:45:10.002 ошибка записи в порт $378 (значение 0)\n"
           "2026-12-14 10:50:00.200 пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:55:00)\n"
           "2026-12-14 10:51:00.000 завершение: окно закрыто\n"
           "2026-12-14 10:52:0";
  }
  EXPECT_EQ(LastStamp(path), Monday(10, 51));
  EXPECT_EQ(LastStamp(dir / "missing.log"), std::nullopt);

  std::ifstream in(path);
  EXPECT_EQ(SummariseLastSchoolDay(in),
            "Последний учебный день в журнале: 2026-12-14 (понедельник)\n"
            "Звонков подано: 2\n"
            "  08:00:00  Понедельник, урок 1, начало\n"
            "  08:45:00  Понедельник, урок 1, конец\n"
            "Не подано: 0\n"
            "Пропущено: 1\n"
            "  08:55:00  Понедельник, урок 2, начало\n"
            "Неудачных записей в порт: 1\n");
  std::istringstream empty("");
  EXPECT_EQ(SummariseLastSchoolDay(empty), "В журнале нет ни одного звонка.\n");
}

// A run killed during a pulse, the next run's start, and the day's summary:
// the bell rung after it was listed missed counts as rung, the killed run's
// bell has no known length, the cut one its own.
TEST(JournalFileTest, AnAbruptEndIsFoundAtTheNextStartAndSummed) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  const std::string killed =
      "2026-12-14 07:59:55.000 запуск: Тилора 1.0.0, связь с портом: драйвер, порты: $378\n"
      "2026-12-14 08:00:00.003 звонок: Понедельник, урок 1, начало (08:00:00), порт $378\n"
      "2026-12-14 08:00:10.003 звонок окончен\n"
      "2026-12-14 08:10:29.000 пропущен звонок: Понедельник, урок 3, начало (2026-12-14 08:10:00)\n"
      "2026-12-14 08:20:29.000 пропущен звонок: Понедельник, урок 5, начало (2026-12-14 08:20:00)\n"
      "2026-12-14 08:20:00.000 звонок: Понедельник, урок 5, начало (08:20:00), порт $378 (ранее записан пропущенным)\n"
      "2026-12-14 08:20:10.000 звонок окончен\n"
      "2026-12-14 08:30:00.000 без звонка: Понедельник, урок 6, начало (2026-12-14 08:30:00) — тихий день по "
      "календарю: зимние каникулы\n"
      "2026-12-14 08:40:00.001 звонок: Понедельник, урок 8, начало (08:40:00), порт $378\n";
  std::ofstream(path) << killed;
  const LastRun run = ReadLastRun(path);
  EXPECT_TRUE(run.abrupt);
  EXPECT_TRUE(run.lineHigh);
  EXPECT_EQ(run.lastStamp, Monday(8, 40, 0, 1));
  EXPECT_EQ(AbruptEndText(run, Monday(8, 40, 3)),
            "предыдущий запуск оборвался около 08:40:00, звонок мог остаться включённым");
  EXPECT_EQ(AbruptEndText({Monday(15, 0), true, false, {}}, Monday(7, 0) + 1),
            "предыдущий запуск оборвался около 2026-12-14 15:00:00");

  std::ofstream(path, std::ios::app)
      << "2026-12-14 08:40:03.282 запуск: Тилора 1.0.0, связь с портом: драйвер, порты: $378\n"
         "2026-12-14 08:40:03.282 предыдущий запуск оборвался около 08:40:00, звонок мог остаться включённым\n"
         "2026-12-14 08:50:00.000 звонок: Понедельник, урок 10, начало (08:50:00), порт $378\n"
         "2026-12-14 08:50:02.143 звонок окончен досрочно, через 2,1 с\n"
         "2026-12-14 08:50:02.144 завершение: по сигналу завершения\n";
  EXPECT_FALSE(ReadLastRun(path).abrupt);
  std::ifstream in(path);
  EXPECT_EQ(SummariseLastSchoolDay(in),
            "Последний учебный день в журнале: 2026-12-14 (понедельник)\n"
            "Звонков подано: 4\n"
            "  08:00:00  Понедельник, урок 1, начало\n"
            "  08:20:00  Понедельник, урок 5, начало\n"
            "  08:40:00  Понедельник, урок 8, начало — длительность неизвестна: запуск оборвался\n"
            "  08:50:00  Понедельник, урок 10, начало — 2,1 с вместо 10\n"
            "Не подано: 0\n"
            "Пропущено: 1\n"
            "  08:10:00  Понедельник, урок 3, начало\n"
            "Неудачных записей в порт: 0\n"
            "Без звонка по календарю: 1\n"
            "  08:30:00  Понедельник, урок 6, начало\n"
            "Программа обрывалась без завершения: 1\n"
            "  08:40:00  звонок мог остаться включённым\n");
}

int guardFd = -1;
extern "C" void GuardHandler(int) {
  ::write(guardFd, "guard\n", 6);
  ::_exit(3);
}

// A crash: the line is written from the signal handler, stamped with the system
// clock; then the handler installed before (the line guard) runs, and without
// one the signal ends the process. After a line the disk took in part, the crash
// line stands on a line of its own.
TEST(BellJournalTest, ACrashSignalLeavesItsLineThenPassesTheSignalOn) {
  enum class Before { Nothing, LineGuard, CutLine };
  for (const Before before : {Before::Nothing, Before::LineGuard, Before::CutLine}) {
    SCOPED_TRACE(static_cast<int>(before));
    const bool guarded = before == Before::LineGuard, cut = before == Before::CutLine;
    TempDir dir;
    const std::string path = dir / "journal.log";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      schedule::SystemClock clock;
      Journal::WriteFunction thirtyBytes = [](int fd, const char* data, std::size_t) {
        return static_cast<long>(::write(fd, data, 30));
      };
      Journal journal(clock, cut ? thirtyBytes : nullptr);
      journal.OpenFile(path);
      if (guarded) {
        guardFd = journal.FileDescriptor();
        struct sigaction guard {};
        guard.sa_handler = GuardHandler;
        ::sigaction(SIGSEGV, &guard, nullptr);
      }
      WriteLineOnCrash(journal);
      if (cut) {
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);  // the report of the cut line
        journal.Write(Priority::Notice, "звонок окончен");
      }
      ::raise(SIGSEGV);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (guarded) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), before == Before::Nothing ? 1u : 2u);
    const std::string& crash = lines[cut ? 1 : 0];
    EXPECT_EQ(crash.substr(23), " аварийное завершение: сигнал 11 (SIGSEGV)");
    if (guarded) {
      EXPECT_EQ(lines[1], "guard");
    }
    if (cut) {
      EXPECT_EQ(lines[0].size(), 30u);
    }
    TDateTime stamped = 0;
    ASSERT_TRUE(ParseStamp(crash, stamped));
    EXPECT_NEAR(stamped, schedule::SystemClock().Now(), 60.0 / 86400) << crash;
    std::filesystem::remove(path);
  }
}

// Every entry one stamped line of UTF-8 text, whatever a box or a file gave it.
TEST(BellJournalTest, EveryEntryIsOneLineOfText) {
  TempDir dir;
  fakes::FakeClock clock(Monday(7, 59, 55));
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(dir / "journal.log"));
  using namespace std::string_literals;
  journal.Write(Priority::Warning, WarningBoxText("Строки файла:\nстрока 2: «a\0b\xFF\xD0»\r\nстрока 3"s));
  journal.Write(Priority::Error, std::string(10'000, 'x'));
  const std::vector<std::string> lines = Lines(dir / "journal.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-12-14 07:59:55.000 окно с предупреждением: Строки файла: / строка 2: «a\\x00b\\xFF\\xD0» / строка 3");
  EXPECT_EQ(lines[1].size(), 24u + 4096u);
  EXPECT_TRUE(lines[1].ends_with("x…"));
}

// The bells the tick skipped, the bells it rang, and those the calendar
// silenced: each bell rung or missed, never both, listed once; a pulse cut
// short says how long it lasted.
TEST(BellJournalTest, ABellIsRungOrMissedNeverBoth) {
  TempDir dir;
  fakes::FakeClock clock(Monday(7, 59, 50));
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(dir / "journal.log"));
  struct QuietTuesday final : schedule::DayRule {
    schedule::DaySheet SheetOn(TDateTime now) const override {
      const schedule::DaySheet week = schedule::WeekdaySheet(now);
      return schedule::IsoDayOfWeek(now) == 2 ? schedule::DaySheet{week.sheet, false} : week;
    }
    std::string Describe(TDateTime now) const override {
      return schedule::IsoDayOfWeek(now) == 2 ? "тихо, зимние каникулы" : "";
    }
  } rule;
  fakes::MemoryBook book;
  book.SetRow(schedule::RowNumber(0, 1), Tod(8, 0), Tod(8, 0), true);    // Monday 08:00
  book.SetRow(schedule::RowNumber(0, 2), Tod(8, 1), Tod(8, 1), true);    // Monday 08:01
  book.SetRow(schedule::RowNumber(1, 1), Tod(8, 0), Tod(8, 45), true);   // Tuesday, quiet
  book.SetRow(schedule::RowNumber(6, 1), Tod(8, 2), Tod(8, 2), true);    // the custom sheet
  // `seconds` runs with the wall clock as time passes, and stands still when
  // the wall clock is set.
  double steady = 0;
  BellJournal bells(journal, [&steady] { return steady; });
  bells.Watch(book, &rule);
  const ScheduledBell at0800{0, 1, BellEdge::Start, schedule::PickerDate + Tod(8, 0), lpt::PortCode378};
  const ScheduledBell at0801{0, 2, BellEdge::Start, schedule::PickerDate + Tod(8, 1), lpt::PortCode378};
  auto at = [&clock](TDateTime t) { clock.Set(t); };
  auto pass = [&](TDateTime t) {
    steady += (t - clock.Now()) * 86'400;
    clock.Set(t);
  };

  // Set forward over 08:00, forward once more over the same span, back, and 08:00 rings.
  at(Monday(8, 0, 20, 10));
  bells.TimeSkipped(Monday(7, 59, 50), Monday(8, 0, 20, 10), false);
  bells.TimeSkipped(Monday(7, 59, 55), Monday(8, 0, 20, 10), false);
  at(Monday(8, 0, 0, 4));
  bells.BellBegan(at0800);
  pass(Monday(8, 0, 10, 4));
  bells.BellEnded();
  // 08:01 rings, the clock goes back and jumps over it again: not missed. Then
  // the program ends 3.4 s into the pulse.
  pass(Monday(8, 1, 0, 2));
  bells.BellBegan(at0801);
  bells.TimeSkipped(Monday(8, 0, 59, 990), Monday(8, 1, 30), false);
  EXPECT_TRUE(bells.PulseUnderWay());
  pass(Monday(8, 1, 3, 402));
  bells.BellEnded();
  // The program stood still over the custom sub-mode's 08:02; a night over
  // Tuesday's quiet morning.
  pass(Monday(8, 1, 59));
  bells.Poll();
  pass(Monday(8, 2, 30));
  bells.TimeSkipped(Monday(8, 1, 59), Monday(8, 2, 30), true);
  pass(Monday(8, 30) + 1);
  bells.TimeSkipped(Monday(20, 0), Monday(8, 30) + 1, false);
  at(Monday(8, 45, 0, 300) + 1);
  bells.BellSilenced({1, 1, BellEdge::End, schedule::PickerDate + Tod(8, 45), lpt::PortCode378});
  // Three weeks without the program.
  at(Monday(10, 0) + 21);
  EXPECT_EQ(bells.WriteMissedWhileAway(book, Monday(10, 0), Monday(10, 0) + 21, &rule), 2);

  std::vector<std::string> lines;
  for (const std::string& line : Lines(dir / "journal.log")) lines.push_back(line.substr(24));
  EXPECT_THAT(lines, ElementsAreArray({
      "пропущен звонок: Понедельник, урок 1, начало (2026-12-14 08:00:00) — часы переведены вперёд на 30 с",
      "звонок: Понедельник, урок 1, начало (08:00:00), порт $378 (ранее записан пропущенным)",
      "звонок окончен",
      "звонок: Понедельник, урок 2, начало (08:01:00), порт $378",
      "звонок окончен досрочно, через 3,4 с",
      "пропущен звонок: Произвольный, урок 1, начало (2026-12-14 08:02:00) — компьютер спал или программа стояла 31,0 с",
      "без звонка: Вторник, урок 1, начало (2026-12-15 08:00:00) — тихий день по календарю: зимние каникулы",
      "без звонка: Вторник, урок 1, конец (2026-12-15 08:45:00) — тихий день по календарю: зимние каникулы",
      "звонки с 2026-12-14 10:00:00 до 2026-12-28 10:00:00 не проверены: пропущенные ищутся только за последние 7 дней",
      "пропущен звонок: Понедельник, урок 1, начало (2027-01-04 08:00:00) — программа не работала",
      "пропущен звонок: Понедельник, урок 2, начало (2027-01-04 08:01:00) — программа не работала",
      "пропущено звонков, пока программа не работала: 2 (с 08:00:00 по 08:01:00)",
  }));
}

// A start that could not ring says why, just before or just after its start
// line; the next start reads the reason back while no later run rang, and the
// bells since are not rung for it, summed up in one alert.
// A pulse's end told late (the window was busy while the line lowered it by
// itself): its length from the line's moments, and when the line went low.
TEST(BellJournalTest, AnEndToldLateSaysWhenTheLineWentLow) {
  struct Case {
    const char* name;
    double toldAfter;  // seconds from the bell's start to the end's line
    bell::PulseEnd end;
    const char* line;
  };
  const Case cases[] = {
      {"on time", 10.0, {0.002, 0}, "звонок окончен"},
      {"told 5 s late", 15.0, {5.0, 0}, "звонок окончен в 08:00:10"},
      {"its start told 15 s late too", 25.0, {15.0, 15.0}, "звонок окончен в 08:00:10"},
      {"cut, told late", 9.0, {5.0, 0}, "звонок окончен в 08:00:04 досрочно, через 4,0 с"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fakes::FakeClock clock;
    clock.Set(Monday(8, 0, 0) + c.end.beganLate / 86'400);
    Journal journal(clock);
    ASSERT_TRUE(journal.OpenFile(dir / "journal.log"));
    double steady = 100;
    BellJournal bells(journal, [&steady] { return steady; });
    bells.BellBegan(Bell(0, 1, BellEdge::Start, Tod(8, 0)));
    steady += c.toldAfter - c.end.beganLate;
    clock.Set(Monday(8, 0, 0) + c.toldAfter / 86'400);
    bells.BellEndedAt(c.end);
    const std::vector<std::string> lines = Lines(dir / "journal.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(24), c.line);
  }
}

TEST(JournalFileTest, TheBellsAfterAFailedStartAreNotRungForItsReason) {
  const std::string failed = "2026-12-14 08:40:00.100 звонки не подаются: порт $378 не открывается; новая попытка через минуту\n";
  const std::string start = "2026-12-14 08:40:00.200 запуск: Тилора 1.0.0, связь с портом: нет связи, порты: нет\n";
  const std::string end = "2026-12-14 08:40:00.300 завершение: выход из программы\n";
  const std::string rang = "2026-12-14 08:45:00.003 звонок: Понедельник, урок 1, конец (08:45:00), порт $378\n";
  const std::string reason = "порт $378 не открывается; новая попытка через минуту";
  const struct {
    const char* name;
    std::string journal;
    std::string cannotRing;
  } cases[] = {
      {"the failure before the start line", failed + start + end, reason},
      {"the failure after the start line", start + failed + end, reason},
      {"killed after the failure", failed + start, reason},
      {"a later start that could ring", failed + start + end + start + end, ""},
      {"a bell rang after the failure", start + failed + rang + end, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "journal.log", std::ios::trunc) << c.journal;
    EXPECT_EQ(ReadLastRun(dir / "journal.log").cannotRing, c.cannotRing);
  }

  fakes::FakeClock clock(Monday(10, 0));
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(dir / "today.log"));
  std::vector<std::string> alerts;
  journal.SetAlertHook([&](Alert kind, const std::string& text) {
    alerts.push_back((kind == Alert::BellNotRung ? "not rung: " : "other: ") + text);
  });
  fakes::MemoryBook book;
  book.SetRow(schedule::RowNumber(0, 2), Tod(8, 55), Tod(9, 40), true);
  BellJournal bells(journal);
  EXPECT_EQ(bells.WriteMissedWhileAway(book, Monday(8, 40, 0, 300), Monday(10, 0), nullptr, reason), 2);
  std::vector<std::string> lines;
  for (const std::string& line : Lines(dir / "today.log")) lines.push_back(line.substr(24));
  EXPECT_THAT(lines, ElementsAre("звонок не подан: Понедельник, урок 2, начало (2026-12-14 08:55:00) — " + reason,
                                 "звонок не подан: Понедельник, урок 2, конец (2026-12-14 09:40:00) — " + reason,
                                 "не подано звонков: 2 (с 08:55:00 по 09:40:00) — " + reason));
  EXPECT_THAT(alerts, ElementsAre("not rung: не подано звонков: 2 (с 08:55:00 по 09:40:00) — " + reason));
}

// No port answered at start (none present, or only another): a bell raised on
// it rang nothing, whatever the write returned.
TEST(BellJournalTest, ABellOnAPortNotFoundAtStartIsNotRung) {
  TempDir dir;
  fakes::FakeClock clock(Monday(8, 0, 0, 3));
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(dir / "journal.log"));
  std::vector<std::string> alerts;
  journal.SetAlertHook([&](Alert kind, const std::string&) { alerts.push_back(kind == Alert::BellNotRung ? "not rung" : "other"); });
  BellJournal bells(journal);
  bells.PortsFound({false, true, false});
  bells.BellBegan(Bell(0, 1, BellEdge::Start, Tod(8, 0), lpt::PortCode278));
  clock.Set(Monday(8, 0, 10, 3));
  bells.BellEnded();
  bells.BellBegan(Bell(0, 1, BellEdge::End, Tod(8, 0, 10), lpt::PortCode378));
  std::vector<std::string> lines;
  for (const std::string& line : Lines(dir / "journal.log")) lines.push_back(line.substr(24));
  EXPECT_THAT(lines, ElementsAre("звонок не подан: Понедельник, урок 1, начало (08:00:00), порт $278 — порт $278 не "
                                 "ответил при запуске",
                                 "звонок: Понедельник, урок 1, конец (08:00:10), порт $378"));
  EXPECT_THAT(alerts, ElementsAre("not rung"));
}

// A skip of the tick's reads: how much of it the wall clock was set forward,
// and how long the computer slept or the program stood.
TEST(JournalTextTest, SkipCauses) {
  const struct {
    double skipped, stepped;
    const char* cause;
  } cases[] = {
      {300.01, 300.0, "часы переведены вперёд на 5 мин"},
      {60.2, 0.003, "компьютер спал или программа стояла 60,2 с"},
      {7'200, 0, "компьютер спал или программа стояла 2 ч"},
      {780, 180, "часы переведены вперёд на 3 мин и компьютер спал или программа стояла 10 мин"},
      {1.6, 0.7, "компьютер спал или программа стояла 0,9 с"},
      {2, -5, "компьютер спал или программа стояла 2,0 с"},  // set back over the sample
  };
  for (const auto& c : cases) EXPECT_EQ(SkipCause(c.skipped, c.stepped), c.cause) << c.skipped << " " << c.stepped;
}

TEST(JournalTextTest, CalendarChanges) {
  EXPECT_EQ(CalendarChangeText("# школа\n", "# школа\n2026-12-14 тихо\n"), "добавлено «2026-12-14 тихо»");
  EXPECT_EQ(CalendarChangeText("a\r\nb\r\n", "b\r\nc\r\nd\r\n"), "добавлено «c», «d»; убрано «a»");
  EXPECT_EQ(CalendarChangeText("a\n", "a\n"), "без изменений");
}

TEST(JournalTextTest, Spans) {
  EXPECT_EQ(SpanText(200, true), "+3 мин 20 с");
  EXPECT_EQ(SpanText(-15, true), "-15 с");
  EXPECT_EQ(SpanText(3720, false), "1 ч 2 мин");
  EXPECT_EQ(SpanText(0.25, true), "+0,25 с");
  EXPECT_EQ(SpanText(90000, false), "1 сут 1 ч");
  EXPECT_EQ(SecondsText(3.24), "3,2 с");
  EXPECT_EQ(SecondsText(0.04), "0,0 с");
  EXPECT_EQ(SecondsText(125), "2 мин 5 с");
}

TEST(JournalTextTest, TheBellsFates) {
  const ScheduledBell bell = Bell(0, 2, BellEdge::Start, Tod(8, 55));
  EXPECT_EQ(BellText(bell), "звонок: Понедельник, урок 2, начало (08:55:00), порт $378");
  EXPECT_EQ(NotRungText(bell, "реле hid USBRelay2 /dev/hidraw0, канал 1 не отвечает: нет"),
            "звонок не подан: Понедельник, урок 2, начало (08:55:00), порт $378 — реле hid USBRelay2 /dev/hidraw0, "
            "канал 1 не отвечает: нет");
  EXPECT_EQ(LateText(bell, 3.2), "звонок подан с опозданием на 3,2 с: Понедельник, урок 2, начало (08:55:00), порт $378");
  EXPECT_EQ(MissedText({0, 2, BellEdge::End, Monday(9, 40)}),
            "пропущен звонок: Понедельник, урок 2, конец (2026-12-14 09:40:00)");
  EXPECT_EQ(LineBackText("реле lcus /dev/serial/by-id/usb-1a86-port0, канал 1", 12.34),
            "реле lcus /dev/serial/by-id/usb-1a86-port0, канал 1 снова отвечает, не было 12,3 с");
}

// A relay board that goes away twice in a morning, as the controller and the
// platform tell it: the lines, the alerts, and the day's summary counting each
// bell where it belongs.
TEST(BellJournalTest, ABoardThatGoesAwayIsJournalledAsItWas) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  fakes::FakeClock clock;
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(path));
  std::vector<std::string> alerts;
  journal.SetAlertHook([&](Alert kind, const std::string&) { alerts.push_back(std::to_string(static_cast<int>(kind))); });
  BellJournal bells(journal, [&clock] { return clock.Now() * 86'400; });
  const std::string lost = "реле hid USBRelay2 /dev/hidraw0, канал 1 не отвечает: /dev/hidraw0: устройство отключено";
  const std::string board = "реле hid USBRelay2 /dev/hidraw1, канал 1";
  struct Step {
    TDateTime at;
    std::function<void()> event;
  };
  const std::vector<Step> morning = {
      {Monday(8, 0, 0, 2), [&] { bells.BellBegan(Bell(0, 1, BellEdge::Start, Tod(8, 0))); }},
      {Monday(8, 0, 10, 2), [&] { bells.BellEnded(); }},
      {Monday(8, 30), [&] { bells.LineLost(lost); }},
      // Still away at the bell; back three seconds into the pulse.
      {Monday(8, 55, 0, 1), [&] { bells.PortWriteFailed(lpt::PortCode378, 255); }},
      {Monday(8, 55, 0, 1), [&] { bells.BellBegan(Bell(0, 2, BellEdge::Start, Tod(8, 55))); }},
      {Monday(8, 55, 3, 201), [&] { bells.LineBack(board, 1503.2, true); }},
      {Monday(8, 55, 10, 1), [&] { bells.PortWriteWorksAgain(lpt::PortCode378, 100); }},
      {Monday(8, 55, 10, 1), [&] { bells.BellEnded(); }},
      // Away for good.
      {Monday(9, 0), [&] { bells.LineLost(lost); }},
      {Monday(9, 40, 0, 1), [&] { bells.PortWriteFailed(lpt::PortCode378, 255); }},
      {Monday(9, 40, 0, 1), [&] { bells.BellBegan(Bell(0, 2, BellEdge::End, Tod(9, 40))); }},
      {Monday(9, 40, 10, 1), [&] { bells.PortWriteFailed(lpt::PortCode378, 0); }},
      {Monday(9, 40, 10, 1), [&] { bells.BellEnded(); }},
  };
  for (const Step& step : morning) {
    clock.Set(step.at);
    step.event();
  }
  EXPECT_THAT(Lines(path),
              ElementsAreArray(std::vector<std::string>{
                  "2026-12-14 08:00:00.002 звонок: Понедельник, урок 1, начало (08:00:00), порт $378",
                  "2026-12-14 08:00:10.002 звонок окончен",
                  "2026-12-14 08:30:00.000 " + lost,
                  "2026-12-14 08:55:00.001 ошибка записи в порт $378 (значение 255)",
                  "2026-12-14 08:55:00.001 звонок не подан: Понедельник, урок 2, начало (08:55:00), порт $378 — " + lost,
                  "2026-12-14 08:55:03.201 " + board + " снова отвечает, не было 25 мин 3 с",
                  "2026-12-14 08:55:03.201 звонок подан с опозданием на 3,2 с: Понедельник, урок 2, начало "
                  "(08:55:00), порт $378",
                  "2026-12-14 08:55:10.001 звонок окончен",
                  "2026-12-14 09:00:00.000 " + lost,
                  "2026-12-14 09:40:00.001 ошибка записи в порт $378 (значение 255)",
                  "2026-12-14 09:40:00.001 звонок не подан: Понедельник, урок 2, конец (09:40:00), порт $378 — " + lost,
              }));
  const auto kind = [](Alert a) { return std::to_string(static_cast<int>(a)); };
  EXPECT_THAT(alerts, ElementsAre(kind(Alert::LineLost), kind(Alert::BellNotRung), kind(Alert::LineBack),
                                  kind(Alert::LineLost), kind(Alert::BellNotRung)));

  std::ifstream in(path);
  EXPECT_EQ(SummariseLastSchoolDay(in),
            "Последний учебный день в журнале: 2026-12-14 (понедельник)\n"
            "Звонков подано: 2\n"
            "  08:00:00  Понедельник, урок 1, начало\n"
            "  08:55:00  Понедельник, урок 2, начало, с опозданием на 3,2 с\n"
            "Не подано: 1\n"
            "  09:40:00  Понедельник, урок 2, конец — " + lost + "\n"
            "Пропущено: 0\n"
            "Неудачных записей в порт: 2\n");
}

// What a device that goes away did to a bell, told from what reached it: a
// board found again inside the pulse's own off write got only the off (not
// rung, never "late"); a pulse cut by the board going says how long it rang,
// and one whose board came back within it says it had a break; an off of the
// start-up or the end on a board already told as away is no failure of its own.
TEST(BellJournalTest, ADeviceThatGoesAwayIsJournalledFromWhatReachedIt) {
  const std::string lost = "реле hid USBRelay2 /dev/hidraw0, канал 1 не отвечает: /dev/hidraw0: устройство отключено";
  const std::string board = "реле hid USBRelay2 /dev/hidraw0, канал 1";
  const std::string back = board + " снова отвечает, не было ";
  const std::string rung = "звонок: Понедельник, урок 1, начало (08:00:00), порт $378";
  struct Step {
    TDateTime at;
    std::function<void(BellJournal&)> event;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // without their stamps
    std::string counts;              // the summary's rung, not rung and failed writes
  };
  const ScheduledBell bell = Bell(0, 1, BellEdge::Start, Tod(8, 0));
  const auto began = [&](BellJournal& b) { b.BellBegan(bell); };
  const auto ended = [](BellJournal& b) { b.BellEnded(); };
  const auto gone = [&](BellJournal& b) { b.LineLost(lost); };
  const auto failed = [](std::uint8_t value) {
    return [value](BellJournal& b) { b.PortWriteFailed(lpt::PortCode378, value); };
  };
  const auto found = [&](bool on) { return [&, on](BellJournal& b) { b.LineBack(board, 9.9, on); }; };
  const Case cases[] = {
      {"found inside the off write",
       {{Monday(7, 59, 50), gone},
        {Monday(8, 0), failed(255)},
        {Monday(8, 0), began},
        {Monday(8, 0, 10), found(false)},
        {Monday(8, 0, 10), [](BellJournal& b) { b.PortWriteWorksAgain(lpt::PortCode378, 1); }},
        {Monday(8, 0, 10), ended}},
       {lost, "ошибка записи в порт $378 (значение 255)", "звонок не подан: Понедельник, урок 1, начало (08:00:00), порт $378 — " + lost,
        back + "9,9 с"},
       "Звонков подано: 0|Не подано: 1|Неудачных записей в порт: 1"},
      {"cut by the board going",
       {{Monday(8, 0), began}, {Monday(8, 0, 3, 960), gone}, {Monday(8, 0, 10), failed(0)}, {Monday(8, 0, 10), ended}},
       {rung, lost, "ошибка записи в порт $378 (значение 0)", "звонок окончен досрочно, через 4,0 с"},
       "Звонков подано: 1|Не подано: 0|Неудачных записей в порт: 1"},
      {"back within the pulse",
       {{Monday(8, 0), began}, {Monday(8, 0, 3), gone}, {Monday(8, 0, 5), found(true)}, {Monday(8, 0, 10), ended}},
       {rung, lost, back + "9,9 с", "звонок окончен, с перерывом: устройство не отвечало"},
       "Звонков подано: 1|Не подано: 0|Неудачных записей в порт: 0"},
      {"the start-up's off on a board away",
       {{Monday(7, 59, 50), gone}, {Monday(7, 59, 50), failed(0)}, {Monday(8, 10), found(false)}},
       {lost, back + "9,9 с"},
       ""},  // no day with a bell's fate or a failure to sum up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "journal.log";
    fakes::FakeClock clock;
    Journal journal(clock);
    ASSERT_TRUE(journal.OpenFile(path));
    BellJournal bells(journal, [&clock] { return clock.Now() * 86'400; });
    for (const Step& step : c.steps) {
      clock.Set(step.at);
      step.event(bells);
    }
    std::vector<std::string> lines;
    for (const std::string& line : Lines(path)) lines.push_back(line.substr(24));
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
    std::ifstream in(path);
    const std::string summary = SummariseLastSchoolDay(in);
    std::string counts;
    for (const char* heading : {"Звонков подано: ", "Не подано: ", "Неудачных записей в порт: "}) {
      const std::size_t at = summary.find(heading);
      if (at == std::string::npos) continue;
      counts += (counts.empty() ? "" : "|") + summary.substr(at, summary.find('\n', at) - at);
    }
    EXPECT_EQ(counts, c.counts);
  }
}

// A raise to a board that hangs is answered only when its call gives up, a
// second after the bell's own; the board back later in the pulse makes the bell
// late by the time from its own second.
TEST(BellJournalTest, ABellRungLateIsLateFromItsOwnSecond) {
  TempDir dir;
  const std::string path = dir / "journal.log";
  fakes::FakeClock clock;
  Journal journal(clock);
  ASSERT_TRUE(journal.OpenFile(path));
  BellJournal bells(journal, [&clock] { return clock.Now() * 86'400; });
  clock.Set(Monday(8, 55, 1, 8));
  bells.LineLost("реле hid USBRelay2 /dev/hidraw0, канал 2 не отвечает: запрос без ответа дольше 1 с");
  bells.PortWriteFailed(lpt::PortCode378, 255);
  bells.BellBegan(Bell(0, 2, BellEdge::Start, Tod(8, 55)));
  clock.Set(Monday(8, 55, 6, 74));
  bells.LineBack("реле hid USBRelay2 /dev/hidraw0, канал 2", 5.1, true);
  EXPECT_EQ(Lines(path).back(),
            "2026-12-14 08:55:06.074 звонок подан с опозданием на 6,1 с: Понедельник, урок 2, начало (08:55:00), "
            "порт $378");
}

}  // namespace
}  // namespace tilora::journal
