#pragma once

// The few libdbus calls the session pieces share, each bounded by a deadline:
// libdbus's own blocking calls wait without end for a bus that takes the
// connection and never answers, and no part of the program may hang on one.
#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>

namespace tilora::session::bus {

using Clock = std::chrono::steady_clock;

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

// `address`, or the system bus's when it is empty (DBUS_SYSTEM_BUS_ADDRESS
// names it when set).
std::string SystemBusOr(const std::string& address);

// A private connection to `address` that has said Hello (a bus takes nothing
// before); null when there is no bus there or it did not answer by `deadline`.
Connection Open(const std::string& address, Clock::time_point deadline);

// Sends `call` and waits for its reply until `deadline`. Null: no reply in time,
// an error reply, or the connection gone.
Message Call(DBusConnection* connection, DBusMessage* call, Clock::time_point deadline);

}  // namespace tilora::session::bus
