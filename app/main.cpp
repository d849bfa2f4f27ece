// The program entry: the backend options, the one platform, the application, the
// main window (whose creation runs the start-up sequence), the hidden about box and
// the message loop.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "app/FreeDescriptors.h"
#include "app/InstanceLock.h"
#include "app/Recorder.h"
#include "app/ServiceManager.h"
#include "backend/BackendOptions.h"
#include "bell/BellListener.h"
#include "line/LineWorker.h"
#include "line/LineGuard.h"
#include "schedule/DateTime.h"
#include "schedule/ScheduleFile.h"
#include "session/DesktopNotifier.h"
#include "session/RealtimeKit.h"
#include "session/SleepInhibitor.h"
#include "sound/QtBellSound.h"
#include "sound/SoundOptions.h"
#include "ui/MessageBoxes.h"
#include "ui/TForm1.h"
#include "ui/TForm2.h"
#include "ui/TerminationSignals.h"

namespace {

using namespace tilora;

constexpr char Usage[] =
    "Использование: tilora [--simulate[=СПИСОК] | --relay ВИД[:УСТРОЙСТВО][:КАНАЛ]]\n"
    "                     [--port-log ФАЙЛ] [--journal ФАЙЛ] [--verbose]\n"
    "                     [--sound ФАЙЛ] [--sound-end ФАЙЛ] [--sound-delay МС]\n"
    "\n"
    "Подаёт школьные звонки через параллельный порт по недельному расписанию\n"
    "из файла Vremena.dat в текущем каталоге; каникулы, праздники и перенесённые дни -\n"
    "в файле Kalendar.txt рядом с ним.\n"
    "\n"
    "  --simulate[=СПИСОК]  встроенное имитируемое устройство вместо порта; СПИСОК -\n"
    "                       отвечающие порты из 3BC, 378 и 278 через запятую или none\n"
    "                       (по умолчанию 378)\n"
    "  --port-log ФАЙЛ      дописывать в ФАЙЛ строку о каждом обращении к регистру порта\n"
    "  --journal ФАЙЛ       журнал звонков: дописывать в ФАЙЛ строку о каждом звонке,\n"
    "                       режиме, ошибке и о состоянии часов; при запуске перечислить\n"
    "                       звонки, пропущенные с последней строки журнала\n"
    "  --relay ВИД[:УСТРОЙСТВО][:КАНАЛ]\n"
    "                       реле вместо порта: hid, lcus, dtr, rts или gpio; оно\n"
    "                       отвечает как порт $378 (подробно - в README); линия GPIO -\n"
    "                       по имени (gpio:GPIO17) или чип и номер (gpio:gpiochip0:17,\n"
    "                       gpio:mcp2221_gpio:0), :low - активный низкий\n"
    "  --verbose            сказать на stderr, что стоит за портами $3BC, $378, $278\n"
    "  --sound ФАЙЛ         звук звонка (WAV; OGG и MP3, если система их декодирует):\n"
    "                       играет один раз с началом каждого звонка и обрывается с его\n"
    "                       концом; кнопка \"ON\" ручного режима повторяет его до \"OFF\"\n"
    "  --sound-end ФАЙЛ     свой звук для звонков с урока (время конца урока)\n"
    "  --sound-delay МС     звук начинается через МС миллисекунд после подъёма линии\n"
    "                       (0-5000, по умолчанию 0), чтобы усилитель успел включиться\n"
    "  --quit-when-shown    вывести \"shown\" при первой отрисовке окна и выйти\n"
    "                       (замер времени запуска для бенчмарков)\n"
    "  --help               эта справка\n";

constexpr char AlreadyRunningText[] =
    "Тилора уже работает в этой папке (с этим файлом Vremena.dat). Второй экземпляр не запускается.";

// Below this many free descriptors at start-up the program holds none of its
// own for the whole run (the instance lock, the signal pipe): Qt needs them for
// its threads and files, and ends the process when it finds none.
constexpr int MinFreeDescriptors = 16;

// Reports the window's first paint on standard output and closes the window the
// way its close button does.
class FirstPaintProbe final : public QObject {
 public:
  explicit FirstPaintProbe(QWidget* window) : window_(window) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      std::fputs("shown\n", stdout);
      std::fflush(stdout);
      QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
  bool seen_ = false;
};

// A hook for the tests, read once at start-up: TILORA_TEST_HOLD_AT_BELL_MS=N
// makes the window's thread sleep N ms (at most a minute) at each pulse's
// start, as a window busy with a large calendar would. Unset or 0: none.
int HoldAtBellMs() {
  const char* text = std::getenv("TILORA_TEST_HOLD_AT_BELL_MS");
  if (text == nullptr) return 0;
  const long ms = std::strtol(text, nullptr, 10);
  return ms > 0 && ms <= 60'000 ? static_cast<int>(ms) : 0;
}

class HoldAtBell final : public bell::BellListener {
 public:
  explicit HoldAtBell(int ms) : ms_(ms) {}
  void BellBegan(const bell::ScheduledBell&) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms_)); }

 private:
  int ms_;
};

}  // namespace

int main(int argc, char** argv) {
  // The options come first: a bad one ends the run before any port is touched.
  const backend::ParsedBackendOptions parsed = backend::ParseBackendOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::cerr << "tilora: " << parsed.error << "\n";
    return 2;
  }
  std::vector<std::string> others = parsed.others;
  std::string journalPath;
  if (const std::string error = app::TakeJournalOption(others, journalPath); !error.empty()) {
    std::cerr << "tilora: " << error << "\n";
    return 2;
  }
  const sound::ParsedSoundOptions sound = sound::ParseSoundOptions(others);
  if (!sound.error.empty()) {
    std::cerr << "tilora: " << sound.error << "\n";
    return 2;
  }
  bool quitWhenShown = false;
  bool verbose = false;
  for (const std::string& argument : sound.others) {
    if (argument == "--help") {
      std::cout << Usage;
      return 0;
    }
    if (argument == "--verbose") {
      verbose = true;
      continue;
    }
    if (argument == "--quit-when-shown") {
      quitWhenShown = true;
      continue;
    }
    std::cerr << "tilora: неизвестный параметр «" << argument << "» (--help: список параметров)\n";
    return 2;
  }

  std::unique_ptr<lpt::Platform> platform;
  try {
    platform = backend::MakePlatform(parsed.options);
  } catch (const backend::BackendError& error) {
    std::cerr << "tilora: " << error.what() << "\n";
    return 2;
  }

  // The clock label and the bell times use the user's long time format.
  std::setlocale(LC_TIME, "");

  // Qt reads its own arguments from argv; ours were checked above. A one-entry
  // argv keeps it from taking any of them for its own.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName(QStringLiteral("Тилора"));
  ui::QtMessageBoxes messageBoxes;

  // A logout, a hang-up or a kill closes the window like its close button, so
  // the bell line is lowered before the program goes; a box open at that moment
  // (start-up's error boxes among them) is closed first.
  bool terminating = false;
  ui::TForm1* window = nullptr;
  auto onTermination = [&] {
    terminating = true;
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
    if (window != nullptr) window->close();
  };
  lpt::LineGuard::Install();
  // Qt's own threads each need a descriptor, and without one the toolkit ends
  // the process; under a very low limit the program's own helpers give theirs up.
  const bool fewDescriptors = app::FreeDescriptors() < MinFreeDescriptors;
  std::optional<ui::TerminationSignals> terminationSignals;
  std::optional<app::InstanceLock> instanceLock;
  if (!fewDescriptors) {
    terminationSignals.emplace(onTermination);
    instanceLock.emplace(std::string(schedule::ScheduleFileName) + ".lock");
  }
  if (fewDescriptors || !terminationSignals->Active()) {
    std::cerr << "tilora: мало свободных дескрипторов файлов: без защиты от второго запуска в этой папке; "
                 "при сигнале завершения линия звонка опускается без закрытия окна\n";
    lpt::LineGuard::CoverTerminationSignals();
  }

  // One program per folder: a second one would ring every bell twice over and
  // fight the first for the port and the file.
  if (instanceLock && instanceLock->Get() == app::InstanceLock::State::HeldByOther) {
    std::cerr << "tilora: " << AlreadyRunningText << "\n";
    messageBoxes.Show(AlreadyRunningText, "Тилора", ui::MessageBoxes::Icon::Warning);
    return 1;
  }
  if (instanceLock && instanceLock->Get() == app::InstanceLock::State::Unavailable)
    std::cerr << "tilora: без защиты от второго запуска в этой папке: " << instanceLock->Failure() << "\n";
  app::AskRestartAfterCrash();

  // The sound files are checked before the window, whose creation opens the port.
  // What the sound has to tell comes from the event loop or a bell, never before
  // the journal stands: one line on standard error and in the journal, the loss and
  // the return also to the alert hook.
  std::unique_ptr<sound::QtBellSound> bellSound;
  app::Recorder* soundJournal = nullptr;  // set once the journal is made
  try {
    if (sound.options.Any())
      bellSound = std::make_unique<sound::QtBellSound>(
          sound.options, [&soundJournal](sound::SoundNews news, const std::string& text) {
            if (!soundJournal || !soundJournal->CopiesToStandardError()) std::cerr << "tilora: " << text << std::endl;
            if (!soundJournal) return;
            if (news == sound::SoundNews::SilentBell)
              soundJournal->Note(text);
            else
              soundJournal->SoundAlert(
                  news == sound::SoundNews::Lost ? journal::Alert::SoundLost : journal::Alert::SoundBack, text);
          });
  } catch (const sound::SoundLoadError& error) {
    std::cerr << "tilora: " << error.what() << "\n";
    return 2;
  }

  // The faults that cost a bell reach the caretaker at once, also without a
  // journal file. Made before the recorder, whose last alerts it still sends;
  // its end waits a little for them and withdraws what goes with the program.
  // Under the unit, a port that cannot be opened counts as told once the
  // notification server has taken it; the notification an earlier start left
  // is replaced by the next one, and closed when the port is found.
  std::optional<session::DesktopNotifier> notifier;
  if (!fewDescriptors) {
    notifier.emplace(std::string(), [unattended = app::StartedByServiceManager()](
                                        journal::Alert kind, const session::DesktopNotifier::Shown& shown) {
      if (unattended && kind == journal::Alert::PortUnavailable) app::PortFaultTold(shown.id, shown.server);
    });
    if (const std::optional<app::PortFaultNotice> told = app::ToldPortFault())
      notifier->AlreadyShown(journal::Alert::PortUnavailable, {told->id, told->server});
  }
  schedule::SystemClock clock;
  app::Recorder recorder(clock, journalPath, messageBoxes);
  if (notifier)
    recorder.SetAlertHook([&notifier](journal::Alert kind, const std::string& text) { notifier->Notify(kind, text); });
  soundJournal = &recorder;
  std::optional<HoldAtBell> holdAtBell;
  if (const int ms = HoldAtBellMs(); ms > 0) holdAtBell.emplace(ms);
  // The bell line's own thread, made once the start-up has opened and probed
  // the port: from then on the only caller of the port and its platform. Its
  // answers come to the window's thread through the event loop, addressed to
  // `lineAnswers` (made first, so that it outlives the worker).
  QObject lineAnswers;
  std::optional<line::LineWorker> lineWorker;
  // What follows the bell attaches before the window's first tick: the start-up
  // may hold a box open over the first bells of the day.
  ui::TForm1 form1(*platform, clock, recorder, [&](ui::TForm1& form) {
    recorder.Attach(form);
    // From here on a crash, or the display going away, still lowers the line.
    if (form.Connection() != nullptr && form.Connection()->IsReady()) lpt::LineGuard::Arm(*platform);
    if (bellSound && form.Bell()) form.Bell()->AddListener(bellSound->Listener());
    if (holdAtBell && form.Bell()) form.Bell()->AddListener(*holdAtBell);
    // Asked before the worker takes the platform over.
    if (verbose) backend::TellPortOrigins(*platform, stderr);
    if (form.Connection() == nullptr) return;
    lineWorker.emplace(*form.Connection(), *platform, [&lineAnswers, &lineWorker] {
      QMetaObject::invokeMethod(
          &lineAnswers, [&lineWorker] { lineWorker->DeliverReports(); }, Qt::QueuedConnection);
    });
    recorder.WatchLine(*lineWorker);
    if (form.Bell()) form.Bell()->UseLine(*lineWorker);
    lineWorker->Start();
    // Without the right to ask the scheduler itself, a desktop user may have
    // the desktop's real-time service ask it.
    if (!lineWorker->Realtime()) session::AskRealtimeKit(lineWorker->ThreadId(), line::LineWorker::Priority);
  });
  window = &form1;
  // The menu entry "Тилора" asks the copy that runs to come to the front instead
  // of starting a second one in another folder.
  if (terminationSignals)
    terminationSignals->OnShowRequest([&form1] {
      form1.setWindowState(form1.windowState() & ~Qt::WindowMinimized);
      form1.show();
      form1.raise();
      form1.activateWindow();
    });
  const bool portReady = form1.Connection() != nullptr && form1.Connection()->IsReady();
  auto* form2 = new ui::TForm2(&form1);  // hidden until "О программе"; goes with Form1
  form1.SetAboutBox(form2);
  std::optional<session::SleepInhibitor> sleepInhibitor;  // no suspend of an idle desktop while the bells run
  if (!fewDescriptors) sleepInhibitor.emplace();

  // The end of the run, once: when the event loop is about to end, or after the
  // window when it never ran. The end of a Windows session says "about to quit"
  // while its message is handled, and the process may end as soon as it is
  // answered: there the window has just been closed, and this follows at once.
  bool woundUp = false;
  const auto windUp = [&] {
    if (std::exchange(woundUp, true)) return;
    // What the line was asked is done and answered before the end line, and
    // its thread ends (the window's closing did so already, if it ran).
    if (lineWorker) lineWorker->Stop();
    lpt::LineGuard::Disarm();
    recorder.Ended(terminating);
  };
  QObject::connect(&application, &QCoreApplication::aboutToQuit, windUp);

  int status = 0;
  if ((!portReady || recorder.CannotRing()) && recorder.Unattended() && !terminating) {
    // Under the unit no one closes a box, and a run that cannot ring must not
    // look like one that does: the unit shows as failed and tries again.
    status = app::ExitPortUnavailable;
  } else if (terminating) {
    // A signal came while start-up still ran (it closed start-up's box).
    form1.close();
  } else {
    FirstPaintProbe firstPaint(&form1);
    if (quitWhenShown) form1.centralWidget()->installEventFilter(&firstPaint);
    if (form1.QuitRequested())
      QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    form1.show();
    status = QApplication::exec();
  }
  windUp();
  return status;
}
