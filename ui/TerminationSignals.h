#pragma once

#include <functional>

#include <QObject>

namespace tilora::ui {

// Turns the end of the program's session into a call of `onSignal` on the thread
// that runs the event loop, so that a logout, a shutdown, a hang-up or a kill
// closes the main window the same way its close button does and the bell line
// is lowered. One instance per process; it stays in force until destroyed.
//
// POSIX: SIGTERM, SIGINT, SIGHUP and SIGQUIT, through a self-pipe; the previous
// dispositions come back at destruction. Without a descriptor for the pipe
// nothing is installed and Active() is false. SIGUSR1 comes through the same
// pipe as a request to bring the window up (what the menu entry "Тилора" sends
// to the copy that already runs); it never ends the program, also when no
// handler for it is set.
//
// Windows: the end of the Windows session (WM_QUERYENDSESSION is allowed; on
// WM_ENDSESSION `onSignal` runs before the message is answered, since Windows may
// end the process as soon as it is), and the console's Ctrl+C, Ctrl+Break, close,
// logoff and shutdown events where the program has a console. Always active.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Active() const { return source_ != nullptr; }

  // Runs `onShowRequest` on the event loop's thread after SIGUSR1 (POSIX only).
  void OnShowRequest(std::function<void()> onShowRequest) { onShowRequest_ = std::move(onShowRequest); }

 private:
  void Drain();  // POSIX: empties the pipe

  std::function<void()> onSignal_;
  std::function<void()> onShowRequest_;
  // What delivers the requests, a child of this object: the pipe's notifier
  // (POSIX) or the session's message filter (Windows); null when none could be had.
  QObject* source_ = nullptr;
};

}  // namespace tilora::ui
