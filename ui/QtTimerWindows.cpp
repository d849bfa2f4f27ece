// The window's timers on Windows: the QTimer alone. Qt runs a precise one on the
// multimedia timers; the system timer's resolution is held at 1 ms while any
// QtTimer exists, so that the 10 ms tick and the waits of the rest of the
// program are not rounded to the default 15.6 ms. There is no timerfd to align
// the tick with: AlignToWallClock leaves it as it is.
#include "ui/QtTimer.h"

#include <windows.h>

#include <timeapi.h>

namespace tilora::ui {

QtTimer::QtTimer(QObject* parent, const QString& name, int intervalMs, Qt::TimerType type,
                 std::function<void()> onTimeout)
    : timer_(new QTimer(parent)), onTimeout_(std::move(onTimeout)) {
  timer_->setObjectName(name);
  timer_->setInterval(intervalMs);
  timer_->setTimerType(type);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onTimeout_(); });
  ::timeBeginPeriod(1);  // counted by the system: each one ends with its own timeEndPeriod
}

QtTimer::~QtTimer() { ::timeEndPeriod(1); }

void QtTimer::AlignToWallClock(std::function<std::int64_t()>) {}

void QtTimer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (enabled)
    timer_->start();
  else
    timer_->stop();
}

}  // namespace tilora::ui
