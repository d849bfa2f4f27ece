/*
 * Makes one attempt per call on a detached thread: Ask reads two limits of the service through
 * Property, fits this process to them, then asks for the priority. The connection and the three
 * bus calls share one deadline, so their waits do not add up to several times RequestTime. The
 * first step that fails ends the attempt, and `done` learns only true or false, not which step it
 * was.
 */
#include "session/RealtimeKit.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "session/Bus.h"

namespace tilora::session {
namespace {

using bus::Clock;

constexpr const char* Service = "org.freedesktop.RealtimeKit1";
constexpr const char* Path = "/org/freedesktop/RealtimeKit1";
constexpr std::chrono::seconds RequestTime{5};

// An integer property of the service (it answers int32 or int64), or nothing.
std::optional<std::int64_t> Property(DBusConnection* connection, const char* name, Clock::time_point deadline) {
  const bus::Message get(
      dbus_message_new_method_call(Service, Path, "org.freedesktop.DBus.Properties", "Get"));
  const char* interface = Service;
  if (!get || !dbus_message_append_args(get.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                        DBUS_TYPE_INVALID))
    return std::nullopt;
  const bus::Message reply = bus::Call(connection, get.get(), deadline);
  DBusMessageIter top, variant;
  // Properties.Get wraps its answer in a variant, so the value's own type shows only after
  // stepping into it.
  if (!reply || !dbus_message_iter_init(reply.get(), &top) || dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT)
    return std::nullopt;
  dbus_message_iter_recurse(&top, &variant);
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    default: return std::nullopt;
  }
}

bool Ask(long threadId, int priority, const std::string& busAddress) {
  const Clock::time_point deadline = Clock::now() + RequestTime;
  const bus::Connection connection = bus::Open(bus::SystemBusOr(busAddress), deadline);
  if (!connection) return false;

  const std::optional<std::int64_t> most = Property(connection.get(), "MaxRealtimePriority", deadline);
  const std::optional<std::int64_t> rtTime = Property(connection.get(), "RTTimeUSecMax", deadline);
  // Values below 1 must stop here because the casts below are unsigned: a bound of -1 would turn
  // into the largest rlim_t.
  if (!most || !rtTime || *most < 1 || *rtTime < 1) return false;
  // The service refuses a process without a bound, or with one above its own.
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  const auto bound = static_cast<rlim_t>(*rtTime);
  // An unprivileged process cannot raise its hard limit again, so one already within the bound is
  // left alone. With a bound of 200000, an infinite limit becomes 200000 and one of 100000 stays.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bound) {
    limit.rlim_cur = limit.rlim_max = bound;
    if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  }

  const bus::Message call(dbus_message_new_method_call(Service, Path, Service, "MakeThreadRealtime"));
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(threadId);
  // With a maximum of 20, a wish for 50 is sent as 20 and a wish for 10 as 10.
  const dbus_uint32_t granted = static_cast<dbus_uint32_t>(std::min<std::int64_t>(priority, *most));
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &granted,
                                         DBUS_TYPE_INVALID))
    return false;
  return bus::Call(connection.get(), call.get(), deadline) != nullptr;
}

}  // namespace

void AskRealtimeKit(long threadId, int priority, std::function<void(bool)> done, std::string busAddress) {
  try {
    // Detached: an answer still on its way when the program ends must not hold up its end.
    std::thread([threadId, priority, done = std::move(done), busAddress = std::move(busAddress)] {
      // The lambda owns its copies because the caller may have returned long ago; whatever `done`
      // refers to must still exist when it runs.
      const bool granted = Ask(threadId, priority, busAddress);
      if (done) done(granted);
    }).detach();
  } catch (const std::system_error&) {
    if (done) done(false);
  }
}

}  // namespace tilora::session
