// The program entry: the backend options, the one platform, the application, the
// main window (whose creation runs the start-up sequence), the hidden about box and
// the message loop.
#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>

#include "lpt/BackendOptions.h"
#include "schedule/DateTime.h"
#include "ui/MessageBoxes.h"
#include "ui/TForm1.h"
#include "ui/TForm2.h"
#include "ui/TerminationSignals.h"

namespace {

using namespace tilora;

constexpr char Usage[] =
    "Использование: tilora [--simulate[=СПИСОК]] [--port-log ФАЙЛ]\n"
    "\n"
    "Подаёт школьные звонки через параллельный порт по недельному расписанию\n"
    "из файла Vremena.dat в текущем каталоге.\n"
    "\n"
    "  --simulate[=СПИСОК]  встроенное имитируемое устройство вместо порта; СПИСОК -\n"
    "                       отвечающие порты из 3BC, 378 и 278 через запятую или none\n"
    "                       (по умолчанию 378)\n"
    "  --port-log ФАЙЛ      дописывать в ФАЙЛ строку о каждом обращении к регистру порта\n"
    "  --quit-when-shown    вывести \"shown\" при первой отрисовке окна и выйти\n"
    "                       (замер времени запуска для бенчмарков)\n"
    "  --help               эта справка\n";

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

}  // namespace

int main(int argc, char** argv) {
  // The options come first: a bad one ends the run before any port is touched.
  const lpt::ParsedBackendOptions parsed = lpt::ParseBackendOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::cerr << "tilora: " << parsed.error << "\n";
    return 2;
  }
  bool quitWhenShown = false;
  for (const std::string& argument : parsed.others) {
    if (argument == "--help") {
      std::cout << Usage;
      return 0;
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
    platform = lpt::MakePlatform(parsed.options);
  } catch (const lpt::BackendError& error) {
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

  schedule::SystemClock clock;
  ui::QtMessageBoxes messageBoxes;
  ui::TForm1 form1(*platform, clock, messageBoxes);
  auto* form2 = new ui::TForm2(&form1);  // hidden until "О программе"; goes with Form1
  form1.SetAboutBox(form2);

  // A logout or a kill closes the window like its close button, so the bell line
  // is lowered before the program goes.
  ui::TerminationSignals terminationSignals([&form1] { form1.close(); });

  FirstPaintProbe firstPaint(&form1);
  if (quitWhenShown) form1.centralWidget()->installEventFilter(&firstPaint);

  form1.show();
  return QApplication::exec();
}
