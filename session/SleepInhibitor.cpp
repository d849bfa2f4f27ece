#include "session/SleepInhibitor.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "session/Bus.h"

namespace tilora::session {

struct SleepInhibitor::State {
  mutable std::mutex mutex;
  Status status = Status::Pending;
  bool released = false;  // the owner has gone: an answer still on its way is closed at once
  int lock = -1;          // logind's descriptor; closing it ends the lock
};

namespace {

using bus::Clock;

// logind asks polkit before it answers; give both their usual D-Bus time.
constexpr std::chrono::seconds RequestTime{25};

// One request on a private connection; logind's descriptor, or -1.
int AskLogind(const std::string& busAddress) {
  const Clock::time_point deadline = Clock::now() + RequestTime;
  const bus::Connection connection = bus::Open(bus::SystemBusOr(busAddress), deadline);
  if (!connection) return -1;
  if (!dbus_connection_can_send_type(connection.get(), DBUS_TYPE_UNIX_FD)) return -1;

  const bus::Message inhibit(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                          "org.freedesktop.login1.Manager", "Inhibit"));
  const char* what = "sleep:idle";
  const char* who = "Тилора";
  const char* why = "школьные звонки по расписанию";
  const char* mode = "block";
  if (!inhibit || !dbus_message_append_args(inhibit.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                            DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
    return -1;
  const bus::Message reply = bus::Call(connection.get(), inhibit.get(), deadline);
  DBusError error;
  dbus_error_init(&error);
  int lock = -1;
  if (reply && !dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UNIX_FD, &lock, DBUS_TYPE_INVALID)) lock = -1;
  dbus_error_free(&error);
  return lock;  // a descriptor of our own, close-on-exec; it outlives the connection
}

}  // namespace

SleepInhibitor::SleepInhibitor(std::string busAddress) : state_(std::make_shared<State>()) {
  try {
    // Detached: a request still waiting when the program ends must not hold up its end.
    std::thread([state = state_, busAddress = std::move(busAddress)] {
      const int lock = AskLogind(busAddress);
      const std::lock_guard guard(state->mutex);
      if (state->released) {
        if (lock >= 0) ::close(lock);
        return;
      }
      state->lock = lock;
      state->status = lock >= 0 ? Status::Held : Status::Unavailable;
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limits): the program goes on without the lock.
    state_->status = Status::Unavailable;
  }
}

SleepInhibitor::~SleepInhibitor() {
  const std::lock_guard guard(state_->mutex);
  state_->released = true;
  if (state_->lock >= 0) ::close(state_->lock);
  state_->lock = -1;
}

SleepInhibitor::Status SleepInhibitor::GetStatus() const {
  const std::lock_guard guard(state_->mutex);
  return state_->status;
}

}  // namespace tilora::session
