/*
 * Runs a callback periodically, from a QTimer at first and, once AlignToWallClock succeeds, from a
 * timerfd aimed by the wall clock. In aligned mode the QTimer stays stopped and only supplies the
 * interval, while armed_ holds the enabled state. An expiry reaches OnAlignedExpiry through the
 * notifier, and the descriptor then repeats by itself until a tick is found out of phase.
 */
#include "ui/QtTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "bell/TickPhase.h"

namespace tilora::ui {

QtTimer::QtTimer(QObject* parent, const QString& name, int intervalMs, Qt::TimerType type,
                 std::function<void()> onTimeout)
    : timer_(new QTimer(parent)), onTimeout_(std::move(onTimeout)) {
  timer_->setObjectName(name);
  timer_->setInterval(intervalMs);
  timer_->setTimerType(type);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onTimeout_(); });
}

QtTimer::~QtTimer() {
  delete notifier_;  // before its descriptor goes
  if (fd_ >= 0) ::close(fd_);
}

void QtTimer::AlignToWallClock(std::function<std::int64_t()> wallMicros) {
  if (aligned_) return;
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  wallMicros_ = std::move(wallMicros);
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, timer_);
  QObject::connect(notifier_, &QSocketNotifier::activated, timer_, [this] { OnAlignedExpiry(); });
  // Read before aligned_ is set, since Enabled() answers from armed_ afterwards; armed_ is still
  // false then, so SetEnabled(true) does arm the descriptor.
  const bool enabled = timer_->isActive();
  timer_->stop();
  aligned_ = true;
  if (enabled) SetEnabled(true);
}

void QtTimer::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  if (aligned_) {
    armed_ = enabled;
    if (enabled) {
      Arm();
    } else {
      const itimerspec off{};
      ::timerfd_settime(fd_, 0, &off, nullptr);
    }
    return;
  }
  if (enabled)
    timer_->start();
  else
    timer_->stop();
}

void QtTimer::Arm() {
  const std::int64_t delay = bell::DelayToAlignedTick(wallMicros_());
  // Microseconds are split for the kernel: a delay of 7300 gives 0 s and 7,300,000 ns.
  itimerspec timing{};
  timing.it_value.tv_sec = delay / 1'000'000;
  timing.it_value.tv_nsec = delay % 1'000'000 * 1000;
  const std::int64_t period = std::int64_t{timer_->interval()} * 1000;
  timing.it_interval.tv_sec = period / 1'000'000;
  timing.it_interval.tv_nsec = period % 1'000'000 * 1000;
  ::timerfd_settime(fd_, 0, &timing, nullptr);
}

void QtTimer::OnAlignedExpiry() {
  std::uint64_t expirations = 0;
  if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations || !armed_) return;
  // Expiries missed while the loop was busy are one tick, as a late QTimer's are.
  const bool inPhase = bell::TickInPhase(wallMicros_());
  onTimeout_();
  // The callback may have disabled the timer, so armed_ is tested again before re-aiming.
  if (armed_ && !inPhase) Arm();
}

}  // namespace tilora::ui
