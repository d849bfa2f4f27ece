#include "app/Recorder.h"

#include <cstdlib>

#include <QCloseEvent>
#include <QtGlobal>
#include <QSocketNotifier>
#include <QTimer>

#include "journal/JournalFile.h"
#include "lpt/PortList.h"
#include "schedule/ScheduleBook.h"
#include "ui/TForm1.h"

namespace tilora::app {
namespace {

using journal::Priority;

constexpr int ClockPollMs = 1000;

// The recorder of this process for the exit hook, and Qt's last warning, which
// names the reason when a platform plugin ends the process (the X11 connection
// broke). Both on the UI thread only.
Recorder* current = nullptr;
std::string lastQtWarning;
QtMessageHandler previousQtHandler = nullptr;

void KeepQtWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) lastQtWarning = message.toStdString();
  if (previousQtHandler) previousQtHandler(type, context, message);
}

void EndOfProcess() {
  if (current) current->EndedByExit();
}

// How the program reaches the registers, in the journal's words.
std::string PortPath(const lpt::TLptPortConnection* connection) {
  if (!connection || !connection->IsReady()) return "нет связи";
  return connection->Way();
}

std::string PortsFound(const lpt::TLptPortConnection* connection) {
  std::string found;
  if (connection) {
    const lpt::PortCode codes[] = {lpt::PortCode3BC, lpt::PortCode378, lpt::PortCode278};
    for (std::size_t i = 0; i < 3; ++i)
      if (connection->PortPresent()[i]) found += (found.empty() ? "" : " ") + lpt::PortLabel(codes[i]);
  }
  return found.empty() ? "нет" : found;
}

constexpr char CannotRingText[] = "звонки не подаются: ";
// What the unit does next, after a start that cannot ring.
constexpr char RetryInAMinute[] = "; новая попытка через минуту";

// "звонки не подаются: <the box's text> (why)".
std::string PortUnavailableText(const std::string& text, std::uint32_t code) {
  std::string why;
  switch (code) {
    case 2: why = " (порт или реле не найдены)"; break;
    case 5:
      why = " (нет доступа: нужна группа lp, для реле на последовательном порту - dialout; "
            "добавленная группа действует после перезагрузки)";
      break;
    case 170: why = " (порт занят другой программой)"; break;
  }
  return CannotRingText + text + why;
}

// Whether the connection is ready and not one port answered its probe: the
// bell would go to no port at all.
bool NoPortAnswered(const lpt::TLptPortConnection* connection) {
  if (!connection || !connection->IsReady()) return false;
  for (const bool present : connection->PortPresent())
    if (present) return false;
  return true;
}

}  // namespace

std::string TakeJournalOption(std::vector<std::string>& arguments, std::string& path) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.starts_with("--journal=")) {
      path = argument.substr(10);
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (argument == "--journal") {
      if (i + 1 == arguments.size()) return "--journal: не указан файл";
      path = arguments[i + 1];
      arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                      arguments.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else {
      continue;
    }
    if (path.empty()) return "--journal: не указан файл";
    --i;
  }
  return {};
}

Recorder::Recorder(const schedule::Clock& clock, const std::string& journalPath, ui::MessageBoxes& boxes)
    : clock_(clock), boxes_(boxes), journal_(clock), bellJournal_(journal_),
      unattended_(StartedByServiceManager()) {
  if (!journalPath.empty()) {
    lastRun_ = journal::ReadLastRun(journalPath);  // before this run writes anything
    journal_.OpenFile(journalPath);
  }
  // Without a journal file the lines go to standard error, so that a run by
  // hand still shows what became of each bell and of the port.
  if (journalPath.empty() || journal::StandardErrorIsSystemJournal()) journal_.CopyToStandardError();
  journal::WriteLineOnCrash(journal_);
  // Registered after the line guard's own hook, so it runs before the guard
  // lowers the line: the end line comes first, as it does for the other ends.
  static const bool hooked = [] {
    previousQtHandler = qInstallMessageHandler(KeepQtWarning);
    return std::atexit(EndOfProcess) == 0;
  }();
  (void)hooked;
  current = this;
}

Recorder::~Recorder() {
  if (current == this) current = nullptr;
}

void Recorder::Show(const std::string& text, const std::string& caption, Icon icon) {
  if (icon == Icon::Warning)
    journal_.Write(Priority::Warning, journal::WarningBoxText(text));
  else
    journal_.Write(Priority::Error, journal::ErrorBoxText(text));
  boxes_.Show(text, caption, icon);
}

void Recorder::SoundAlert(journal::Alert kind, const std::string& text) {
  journal_.Alert(kind == journal::Alert::SoundBack ? Priority::Notice : Priority::Warning, kind, text);
}

void Recorder::ShowPortError(const std::string& text, std::uint32_t code) {
  if (!unattended_) {
    // The box ends the run once it is closed.
    journal_.Alert(Priority::Error, journal::Alert::PortUnavailable,
                   PortUnavailableText(text, code) + "; запустите Тилору снова, когда порт или реле будут доступны");
    Show(text, "ERROR", Icon::None);
    return;
  }
  TellUnitFault(journal::Alert::PortUnavailable, PortUnavailableText(text, code));
}

void Recorder::ShowTimetableError(const std::string& text, const std::string& fault, bool unreadable) {
  if (!unreadable) {
    // Part of the timetable rings; the caretaker learns which part does not.
    journal_.Write(Priority::Warning, fault);
    Show(text, "Тилора", Icon::Critical);
    return;
  }
  cannotRing_ = true;
  if (unattended_) {
    TellUnitFault(journal::Alert::TimetableUnreadable, CannotRingText + fault);
    return;
  }
  journal_.Alert(Priority::Error, journal::Alert::TimetableUnreadable, CannotRingText + fault);
  Show(text, "Тилора", Icon::Critical);
}

// Under the unit no one closes a box: a line that says why and that the unit
// tries again (the caller then ends with ExitPortUnavailable); the caretaker is
// told once however often the unit tries.
void Recorder::TellUnitFault(journal::Alert kind, const std::string& line) {
  if (TellPortFault())
    journal_.Alert(Priority::Error, kind, line + RetryInAMinute);
  else
    journal_.Write(Priority::Error, line + RetryInAMinute);
}

void Recorder::TellNoPortAnswered() {
  cannotRing_ = true;
  const std::string line = std::string(CannotRingText) +
                           "ни один порт не ответил ($3BC, $378, $278), звонок некуда подать; проверьте, что порт "
                           "включён в BIOS и реле подключено, или укажите реле параметром --relay";
  if (unattended_)
    TellUnitFault(journal::Alert::PortUnavailable, line);
  else
    journal_.Alert(Priority::Error, journal::Alert::PortUnavailable, line);
}

void Recorder::Attach(ui::TForm1& form) {
  form_ = &form;
  const schedule::TDateTime now = clock_.Now();
  journal_.Write(Priority::Info, "запуск: Тилора " TILORA_VERSION ", связь с портом: " +
                                     PortPath(form.Connection()) + ", порты: " + PortsFound(form.Connection()));
  if (NoPortAnswered(form.Connection())) TellNoPortAnswered();
  if (lastRun_.abrupt) journal_.Write(Priority::Warning, journal::AbruptEndText(lastRun_, now));
  // The run before could not ring (its journal says so), or the caretaker was told so (the mark, which is
  // cleared here either way: the notice it names is withdrawn by this one).
  if (form.Connection() && form.Connection()->IsReady() && !cannotRing_ &&
      (PortFaultCleared() || !lastRun_.cannotRing.empty()))
    journal_.Alert(Priority::Notice, journal::Alert::LineBack, "связь с портом есть: звонки снова подаются");
  // Never rung late: only listed. From here on the tick tells the seconds it skips.
  if (lastRun_.lastStamp)
    bellJournal_.WriteMissedWhileAway(form, *lastRun_.lastStamp, now, &form.SheetRule(), lastRun_.cannotRing);
  bellJournal_.Watch(form, &form.SheetRule());
  if (form.Connection() && form.Connection()->IsReady()) bellJournal_.PortsFound(form.Connection()->PortPresent());
  if (form.Bell()) {
    form.Bell()->AddListener(bellJournal_);
    form.Bell()->SeenUntil(now);
  }
  form.OnSaved([this, &form] {
    int on = 0;
    for (int n = 1; n <= schedule::RowCount; ++n) on += form.IsChecked(n) ? 1 : 0;
    journal_.Write(Priority::Notice, journal::SavedText(on));
  });
  form.OnCalendarChanged([this](const std::string& what, const std::string& before, const std::string& after) {
    journal_.Write(Priority::Notice, what + ": " + journal::CalendarChangeText(before, after));
  });
  form.installEventFilter(this);

  clockHealth_ = std::make_unique<clock::ClockHealth>(readings_, clock_, journal_);
  clockHealth_->OnChange([this] { ShowClockState(); });
  clockHealth_->Start();
  if (form.Bell()) form.Bell()->AddListener(*clockHealth_);
  if (clockSet_.Fd() >= 0) {
    clockSetNotifier_ = new QSocketNotifier(clockSet_.Fd(), QSocketNotifier::Read, this);
    connect(clockSetNotifier_, &QSocketNotifier::activated, this, [this] {
      if (clockSet_.TakeEvent()) clockHealth_->ClockWasSet();
    });
  }
  clockPoll_ = new QTimer(this);
  // Without the watch's descriptor (Windows) the poll takes its events. The
  // same second's poll watches the timetable's bells pass while manual mode
  // stops the tick.
  connect(clockPoll_, &QTimer::timeout, this, [this] {
    if (clockSet_.Fd() < 0 && clockSet_.TakeEvent()) clockHealth_->ClockWasSet();
    clockHealth_->Poll();
    bellJournal_.Poll();
  });
  clockPoll_->start(ClockPollMs);
}

void Recorder::ShowClockState() {
  if (form_) form_->SetClockState(clockHealth_->ToolTip());
}

bool Recorder::eventFilter(QObject* watched, QEvent* event) {
  if (watched == form_ && event->type() == QEvent::Close) closed_ = true;
  return false;
}

void Recorder::Ended(bool bySignal) {
  ended_ = true;
  // The bells manual mode or the custom sub-mode kept from ringing since the
  // last watch; the next start lists those after the end line.
  bellJournal_.Poll();
  const char* how = bySignal ? "по сигналу завершения" : closed_ ? "окно закрыто" : "выход из программы";
  journal_.Write(Priority::Info, std::string("завершение: ") + how);
}

void Recorder::EndedByExit() {
  if (ended_) return;
  ended_ = true;
  // The window never closed, so the bell logic did not end the pulse; the line
  // guard lowers the line right after this.
  if (bellJournal_.PulseUnderWay()) bellJournal_.BellEnded();
  const bool display = lastQtWarning.find("connection broke") != std::string::npos;
  std::string text = display ? "завершение: потеряна связь с дисплеем" : "завершение: выход без закрытия окна";
  if (!lastQtWarning.empty()) text += " (" + lastQtWarning + ")";
  journal_.Write(Priority::Warning, text);
}

}  // namespace tilora::app
