#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace tilora::ui {

// Turns SIGTERM and SIGINT into a call of `onSignal` on the thread that runs the
// event loop (through a self-pipe), so that a logout or a kill closes the main
// window the same way its close button does and the bell line is lowered. One
// instance per process; the handlers stay installed until it is destroyed, then
// the previous dispositions come back.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void Drain();

  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tilora::ui
