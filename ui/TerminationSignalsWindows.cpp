// The end of the Windows session and the console's events, turned into the
// window's close. Windows ends a process whose window has answered WM_ENDSESSION,
// and one whose console handler has returned from a close, logoff or shutdown
// event, at once: so the close runs before the answer, and the console handler
// waits for the program to wind up.
#include "ui/TerminationSignals.h"

#include <windows.h>

#include <mutex>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

namespace tilora::ui {
namespace {

// Windows gives a console handler five seconds after a close event before it
// ends the process.
constexpr DWORD ConsoleWaitMs = 4500;

// The one instance's message filter, and its console handler's link to it.
class SessionEndFilter final : public QObject, public QAbstractNativeEventFilter {
 public:
  SessionEndFilter(std::function<void()> onEnd, QObject* parent) : QObject(parent), onEnd_(std::move(onEnd)) {}

  // Once per run, however many windows and events bring it.
  void End() {
    if (ended_) return;
    ended_ = true;
    onEnd_();
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
    if (eventType != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_QUERYENDSESSION) {
      *result = TRUE;  // the session may end: the program stops with it
      return true;
    }
    // Every top-level window receives it; the first one closes the window. What
    // follows is Qt's own handling, which winds the program up (aboutToQuit).
    if (msg->message == WM_ENDSESSION && msg->wParam != FALSE) End();
    return false;
  }

 private:
  std::function<void()> onEnd_;
  bool ended_ = false;
};

std::mutex consoleMutex;
SessionEndFilter* consoleTarget = nullptr;  // under consoleMutex
// Set when the instance goes, at the end of the program. Made once, never closed:
// a console handler may still be waiting on it.
HANDLE wound = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT &&
      type != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  {
    const std::lock_guard guard(consoleMutex);
    if (consoleTarget == nullptr) return FALSE;
    QMetaObject::invokeMethod(consoleTarget, &SessionEndFilter::End, Qt::QueuedConnection);
  }
  // Ctrl+C and Ctrl+Break leave the process alive: the window closes in its own time.
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  ::WaitForSingleObject(wound, ConsoleWaitMs);
  return TRUE;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  auto* filter = new SessionEndFilter([this] { onSignal_(); }, this);
  QCoreApplication::instance()->installNativeEventFilter(filter);
  source_ = filter;
  if (wound == nullptr) wound = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ResetEvent(wound);
  {
    const std::lock_guard guard(consoleMutex);
    consoleTarget = filter;
  }
  // Without a console nothing comes this way; the call costs nothing then.
  ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals() {
  {
    const std::lock_guard guard(consoleMutex);
    consoleTarget = nullptr;
  }
  // A handler waiting for the end goes first: Windows removes a handler only
  // once the one running has returned.
  ::SetEvent(wound);
  ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
  auto* filter = static_cast<SessionEndFilter*>(source_);
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(filter);
  delete filter;
  source_ = nullptr;
}

}  // namespace tilora::ui
