/*
 * Opens private bus connections and makes calls on them, waiting for replies in short polls
 * instead of libdbus's blocking calls. Open sends its Hello through Call, so that wait obeys the
 * caller's deadline too.
 */
#include "session/Bus.h"

#include <cstdlib>

namespace tilora::session::bus {
namespace {

constexpr int PollMs = 100;

struct PendingUnref {
  void operator()(DBusPendingCall* pending) const {
    // When Call gives up early, cancelling makes libdbus ignore a reply that comes later.
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingUnref>;

}  // namespace

Message Call(DBusConnection* connection, DBusMessage* call, Clock::time_point deadline) {
  DBusPendingCall* raw = nullptr;
  // A null pending call with a successful return means the connection is already disconnected.
  if (!dbus_connection_send_with_reply(connection, call, &raw, DBUS_TIMEOUT_INFINITE) || raw == nullptr) return {};
  const Pending pending(raw);
  // A reply completes its call when it is dispatched; short polls keep the deadline.
  while (!dbus_pending_call_get_completed(pending.get())) {
    // The deadline is tested between polls, so the wait can overrun it by about PollMs.
    if (Clock::now() >= deadline || !dbus_connection_read_write_dispatch(connection, PollMs)) return {};
  }
  Message reply(dbus_pending_call_steal_reply(pending.get()));
  if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return {};
  return reply;
}

std::string SystemBusOr(const std::string& address) {
  if (!address.empty()) return address;
  const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return system != nullptr && *system != '\0' ? system : "unix:path=/run/dbus/system_bus_socket";
}

Connection Open(const std::string& address, Clock::time_point deadline) {
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_connection_open_private(address.c_str(), &error));
  dbus_error_free(&error);
  if (!connection) return {};
  // Keeps libdbus from ending the process when the bus goes away; later calls just fail.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  const Message hello(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "Hello"));
  if (!hello || !Call(connection.get(), hello.get(), deadline)) return {};
  return connection;
}

}  // namespace tilora::session::bus
