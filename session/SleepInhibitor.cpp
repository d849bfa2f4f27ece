#include "session/SleepInhibitor.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace tilora::session {

struct SleepInhibitor::State {
  mutable std::mutex mutex;
  Status status = Status::Pending;
  bool released = false;         // the owner has gone: an answer still on its way is dropped
  QDBusUnixFileDescriptor lock;  // logind's descriptor; closing it ends the lock
};

namespace {

// One blocking round trip on a private connection, run on the request's own thread.
QDBusUnixFileDescriptor AskLogind(const QString& busAddress, const QString& connectionName) {
  QDBusUnixFileDescriptor lock;
  {
    const QDBusConnection bus = busAddress.isEmpty()
                                    ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName)
                                    : QDBusConnection::connectToBus(busAddress, connectionName);
    if (bus.isConnected()) {
      QDBusMessage call =
          QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
      call << QStringLiteral("sleep:idle") << QStringLiteral("Тилора") << QStringLiteral("школьные звонки по расписанию")
           << QStringLiteral("block");
      const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call);
      if (reply.isValid()) lock = reply.value();
    }
  }
  // The descriptor lives on without the connection.
  QDBusConnection::disconnectFromBus(connectionName);
  return lock;
}

}  // namespace

SleepInhibitor::SleepInhibitor(QString busAddress) : state_(std::make_shared<State>()) {
  const QString connectionName =
      QStringLiteral("tilora-sleep-inhibitor-%1").arg(reinterpret_cast<quintptr>(state_.get()), 0, 16);
  try {
    std::thread([state = state_, busAddress = std::move(busAddress), connectionName] {
      QDBusUnixFileDescriptor lock = AskLogind(busAddress, connectionName);
      const std::lock_guard guard(state->mutex);
      if (state->released) return;  // `lock` closes here
      state->status = lock.isValid() ? Status::Held : Status::Unavailable;
      state->lock = std::move(lock);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limits): the program goes on without the lock.
    state_->status = Status::Unavailable;
  }
}

SleepInhibitor::~SleepInhibitor() {
  const std::lock_guard guard(state_->mutex);
  state_->released = true;
  state_->lock = QDBusUnixFileDescriptor();
}

SleepInhibitor::Status SleepInhibitor::GetStatus() const {
  const std::lock_guard guard(state_->mutex);
  return state_->status;
}

}  // namespace tilora::session
