// "Календарь…" over a school calendar of N lines (the argument): 200 (a school's
// own), 20 000 (about 1 MB, as a generator may write it) and 350 000 (about 20 MB,
// the file bench/app/calendar_tick.sh makes). Measured: the file's text read into the
// calendar; the dialog built and shown up to its first paint (what the operator waits
// for after the menu click, and how long the window's thread is held); one entry
// added (the lists shown afresh). Every twentieth line cannot be read, so the list of
// such lines is long too. Runs under Qt's offscreen platform.
//
// Targets: open and painted within 100 ms of processor time for 20 000 lines, an
// entry added within 20 ms.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "schedule/Calendar.h"
#include "ui/CalendarDialog.h"

namespace {

using tilora::schedule::Calendar;
using tilora::schedule::Day;
using tilora::ui::CalendarDialog;

constexpr Day Today = 46370;  // Monday 14 December 2026

// Entries from the year 2030 on, ranges and single days, quiet and sheet days, with
// comments; every twentieth line unreadable (a date that does not exist).
std::string LargeCalendar(int lines) {
  std::string text = "# календарь школы\n";
  for (int i = 1; i < lines; ++i) {
    const int year = 2030 + i / 300;
    const int month = 1 + i / 25 % 12;
    const int day = 1 + i % 25;
    char line[160];
    if (i % 20 == 0) {
      std::snprintf(line, sizeof line, "%04d-02-30 тихо # ошибка %d\n", year, i);
    } else if (i % 3 == 0) {
      std::snprintf(line, sizeof line, "%04d-%02d-%02d..%04d-%02d-%02d тихо # каникулы %d\n", year, month, day, year,
                    month, day + 3, i);
    } else {
      std::snprintf(line, sizeof line, "%04d-%02d-%02d лист Среда # перенос %d\n", year, month, day, i);
    }
    text += line;
  }
  return text;
}

CalendarDialog::SaveAction NoSave() {
  return [](const Calendar&) { return true; };
}

void PaintNow(QWidget& widget) {
  widget.show();
  widget.repaint();
  QApplication::processEvents();
}

void BM_ParseCalendar(benchmark::State& state) {
  const std::string text = LargeCalendar(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Calendar::Parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseCalendar)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond);

// From the file's text to the dialog painted on the screen.
void BM_OpenCalendarDialog(benchmark::State& state) {
  const std::string text = LargeCalendar(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CalendarDialog dialog(Calendar::Parse(text), Today, NoSave());
    PaintNow(dialog);
    state.PauseTiming();
    dialog.hide();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenCalendarDialog)
    ->Arg(200)
    ->Arg(20'000)
    ->Arg(350'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// "Добавить" in the open dialog, up to the list painted again. Each entry has a
// comment of its own, so none is refused as equal to one already there.
void BM_AddEntry(benchmark::State& state) {
  const std::string text = LargeCalendar(static_cast<int>(state.range(0)));
  CalendarDialog dialog(Calendar::Parse(text), Today, NoSave());
  PaintNow(dialog);
  auto* add = dialog.findChild<QPushButton*>(QStringLiteral("AddEntry"));
  auto* comment = dialog.findChild<QLineEdit*>(QStringLiteral("Comment"));
  int added = 0;
  for (auto _ : state) {
    comment->setText(QString::number(++added));
    add->click();
    dialog.repaint();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_AddEntry)->Arg(200)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
