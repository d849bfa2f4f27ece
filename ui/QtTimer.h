#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QTimer>

#include "bell/Timer.h"
#include "line/Line.h"

// bell::Timer over a QTimer. Enabling a running timer leaves its countdown alone
// (QTimer::start would restart it); disabling a stopped one does nothing. Every
// expiry runs `onTimeout`; the timer keeps running until it is disabled.
class QSocketNotifier;

namespace tilora::ui {

// Windows: the QTimer alone (a precise one runs on the system's multimedia
// timers), with the system timer's resolution at 1 ms while any QtTimer exists.

class QtTimer final : public bell::Timer {
 public:
  QtTimer(QObject* parent, const QString& name, int intervalMs, Qt::TimerType type,
          std::function<void()> onTimeout);
  ~QtTimer() override;

  // From now on a 10 ms timer's expiries come just after each 10 ms mark of the
  // wall clock (bell/TickPhase.h), from a monotonic timerfd; an expiry that finds
  // itself out of phase (the clock was set, or wall and monotonic time drifted
  // apart) re-aims the next one. The enabled state carries over. Without a
  // timerfd (and on Windows, which has none) the timer stays as it was.
  void AlignToWallClock(std::function<std::int64_t()> wallMicros = line::SystemWallMicros);

  void SetEnabled(bool enabled) override;
  bool Enabled() const override { return aligned_ ? armed_ : timer_->isActive(); }

  int Interval() const { return timer_->interval(); }
  // Milliseconds until the next expiry, -1 when disabled.
  int RemainingTime() const { return timer_->remainingTime(); }
  // Delivers one timer event now, as an expiry would (tests drive time this way).
  void Fire() { onTimeout_(); }

  QTimer* Native() const { return timer_; }

 private:
  void Arm();
  void OnAlignedExpiry();

  QTimer* timer_;  // owned by the parent QObject
  std::function<void()> onTimeout_;
  // The aligned mode: its timerfd and the notifier that watches it (Linux).
  bool aligned_ = false;
  bool armed_ = false;
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;  // owned by timer_
  std::function<std::int64_t()> wallMicros_;
};

}  // namespace tilora::ui
