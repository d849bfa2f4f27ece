#include "session/SleepInhibitor.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tilora::session {

struct SleepInhibitor::State {
  mutable std::mutex mutex;
  Status status = Status::Pending;
  bool released = false;  // the owner has gone: an answer still on its way is closed at once
  int lock = -1;          // logind's descriptor; closing it ends the lock
};

namespace {

using Clock = std::chrono::steady_clock;

// logind asks polkit before it answers; give both their usual D-Bus time.
constexpr std::chrono::seconds RequestTime{25};
constexpr int PollMs = 100;

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;
struct PendingUnref {
  void operator()(DBusPendingCall* pending) const {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingUnref>;

// Sends `call` and waits for its reply until `deadline`, in short polls of the
// connection: libdbus's own blocking calls wait without end for a bus that takes
// the connection and never finishes the handshake. Null: no reply in time, an
// error reply, or the connection gone.
Message Call(DBusConnection* connection, DBusMessage* call, Clock::time_point deadline) {
  DBusPendingCall* raw = nullptr;
  if (!dbus_connection_send_with_reply(connection, call, &raw, DBUS_TIMEOUT_INFINITE) || raw == nullptr) return {};
  const Pending pending(raw);
  // A reply completes its call when it is dispatched.
  while (!dbus_pending_call_get_completed(pending.get())) {
    if (Clock::now() >= deadline || !dbus_connection_read_write_dispatch(connection, PollMs)) return {};
  }
  Message reply(dbus_pending_call_steal_reply(pending.get()));
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return {};
  return reply;
}

// One request on a private connection; logind's descriptor, or -1.
int AskLogind(const std::string& busAddress) {
  std::string address = busAddress;
  if (address.empty()) {
    const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    address = system != nullptr && *system != '\0' ? system : "unix:path=/run/dbus/system_bus_socket";
  }
  const Clock::time_point deadline = Clock::now() + RequestTime;

  DBusError error;
  dbus_error_init(&error);
  const Connection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return -1;
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

  // A bus takes nothing before Hello.
  const Message hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "Hello"));
  if (!hello || !Call(connection.get(), hello.get(), deadline)) return -1;
  if (!dbus_connection_can_send_type(connection.get(), DBUS_TYPE_UNIX_FD)) return -1;

  const Message inhibit(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit"));
  const char* what = "sleep:idle";
  const char* who = "Тилора";
  const char* why = "школьные звонки по расписанию";
  const char* mode = "block";
  if (!inhibit || !dbus_message_append_args(inhibit.get(), DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                            DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID))
    return -1;
  const Message reply = Call(connection.get(), inhibit.get(), deadline);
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
