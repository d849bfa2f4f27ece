#pragma once

#include <functional>

#include <QTimer>

#include "bell/Timer.h"

namespace tilora::ui {

// bell::Timer over a QTimer. Enabling a running timer leaves its countdown alone
// (QTimer::start would restart it); disabling a stopped one does nothing. Every
// expiry runs `onTimeout`; the timer keeps running until it is disabled.
class QtTimer final : public bell::Timer {
 public:
  QtTimer(QObject* parent, const QString& name, int intervalMs, Qt::TimerType type,
          std::function<void()> onTimeout);

  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return timer_->isActive(); }

  int Interval() const { return timer_->interval(); }
  // Milliseconds until the next expiry, -1 when disabled.
  int RemainingTime() const { return timer_->remainingTime(); }
  // Delivers one timer event now, as an expiry would (tests drive time this way).
  void Fire() { onTimeout_(); }

  QTimer* Native() const { return timer_; }

 private:
  QTimer* timer_;  // owned by the parent QObject
  std::function<void()> onTimeout_;
};

}  // namespace tilora::ui
