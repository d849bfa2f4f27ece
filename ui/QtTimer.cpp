#include "ui/QtTimer.h"

namespace tilora::ui {

QtTimer::QtTimer(QObject* parent, const QString& name, int intervalMs, Qt::TimerType type,
                 std::function<void()> onTimeout)
    : timer_(new QTimer(parent)), onTimeout_(std::move(onTimeout)) {
  timer_->setObjectName(name);
  timer_->setInterval(intervalMs);
  timer_->setTimerType(type);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onTimeout_(); });
}

void QtTimer::SetEnabled(bool enabled) {
  if (enabled == timer_->isActive()) return;
  if (enabled)
    timer_->start();
  else
    timer_->stop();
}

}  // namespace tilora::ui
