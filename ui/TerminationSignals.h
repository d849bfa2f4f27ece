#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace tilora::ui {

// Turns SIGTERM, SIGINT, SIGHUP and SIGQUIT into a call of `onSignal` on the
// thread that runs the event loop (through a self-pipe), so that a logout, a
// hang-up or a kill closes the main window the same way its close button does
// and the bell line is lowered. One instance per process; the handlers stay
// installed until it is destroyed, then the previous dispositions come back.
// Without a descriptor for the pipe nothing is installed and Active() is false.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Active() const { return notifier_ != nullptr; }

 private:
  void Drain();

  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tilora::ui
