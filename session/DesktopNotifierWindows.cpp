// The caretaker's alerts on Windows: a balloon of the program's icon in the
// notification area (Windows 10 and later show it as a notification), with the
// same headings, texts and rate limit as the desktop notifications elsewhere.
// The icon appears with the first alert and stays until the program ends.
#include <algorithm>
#include <chrono>
#include <utility>

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include "session/AlertRateLimit.h"
#include "session/DesktopNotifier.h"

namespace tilora::session {

using journal::Alert;
using Clock = AlertRateLimit::Clock;

// How long a balloon shown just before the end stays on the screen.
constexpr qint64 BalloonShownMs = 1500;

// Lives on the thread that runs the event loop; every alert is handled there.
struct DesktopNotifier::State : QObject {
  Accepted accepted;
  AlertRateLimit limit;
  QSystemTrayIcon* icon = nullptr;  // made at the first alert
  QTimer held;                      // the next held alert's minute
  QElapsedTimer lastShown;          // since the last balloon

  State() {
    held.setSingleShot(true);
    connect(&held, &QTimer::timeout, this, [this] {
      for (const AlertRateLimit::Notice& notice : limit.TakeDue(Clock::now())) Show(notice);
      ArmHeld();
    });
  }

  void Offer(Alert kind, const std::string& text) {
    if (limit.Offer(kind, text, Clock::now())) Show({kind, text});
    ArmHeld();
  }

  void ArmHeld() {
    const std::optional<Clock::time_point> next = limit.NextDue();
    if (!next) {
      held.stop();
      return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    held.start(std::max<int>(0, static_cast<int>(wait.count())));
  }

  void Show(const AlertRateLimit::Notice& notice) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;  // no shell to show it: the journal still has it
    if (!icon) {
      QIcon image = QApplication::windowIcon();
      if (image.isNull()) image = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      icon = new QSystemTrayIcon(image, this);
      icon->setToolTip(QStringLiteral("Тилора"));
      icon->show();
    }
    // Faults keep the warning sign, recoveries and the clock the plain one; a new balloon replaces the last.
    icon->showMessage(QString::fromUtf8(AlertHeading(notice.kind)), QString::fromStdString(notice.text),
                      IsCritical(notice.kind) ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
    lastShown.start();
    if (accepted) accepted(notice.kind, {});
  }
};

DesktopNotifier::DesktopNotifier(std::string, Accepted accepted) : state_(std::make_shared<State>()) {
  state_->accepted = std::move(accepted);
}

// A balloon goes with its icon: one shown just before the end stays at least
// BalloonShownMs on the screen.
DesktopNotifier::~DesktopNotifier() {
  // The shell draws it: nothing here needs to run meanwhile.
  if (state_->lastShown.isValid() && state_->lastShown.elapsed() < BalloonShownMs)
    QThread::msleep(static_cast<unsigned long>(BalloonShownMs - state_->lastShown.elapsed()));
}

void DesktopNotifier::AlreadyShown(Alert, Shown) {}

void DesktopNotifier::Notify(Alert kind, const std::string& text) {
  // Queued from another thread; at once on the loop's own.
  QMetaObject::invokeMethod(state_.get(), [state = state_.get(), kind, text] { state->Offer(kind, text); });
}

}  // namespace tilora::session
