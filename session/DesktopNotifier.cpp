#include "session/DesktopNotifier.h"

#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "session/AlertRateLimit.h"
#include "session/Bus.h"

namespace tilora::session {

using journal::Alert;

struct DesktopNotifier::State {
  std::mutex mutex;
  std::condition_variable wake;  // the sender: an alert came, or the owner goes
  std::condition_variable idle;  // the owner: the sender has done its last
  std::string address;
  Accepted accepted;
  AlertRateLimit limit;
  std::deque<AlertRateLimit::Notice> due;  // to go out now, in order
  std::array<DesktopNotifier::Shown, AlertRateLimit::KindCount> shownBefore{};  // by an earlier run
  bool started = false;   // the sender runs
  bool ending = false;    // the owner has gone: send what is due, withdraw, then stop
  bool finished = false;  // the sender has stopped
};

namespace {

using bus::Clock;

// A notification server answers at once; the first call may start one through
// D-Bus activation, which takes a few seconds.
constexpr std::chrono::seconds SendTime{10};
// Notification urgency levels.
constexpr unsigned char Normal = 1;
constexpr unsigned char Critical = 2;

constexpr const char* Service = "org.freedesktop.Notifications";
constexpr const char* ObjectPath = "/org/freedesktop/Notifications";

// By the server's unique name: a server started anew must not be asked to close,
// or to replace, another program's notification under an id of the old one's.
using Shown = DesktopNotifier::Shown;
using ShownByKind = std::array<Shown, AlertRateLimit::KindCount>;

std::size_t Index(Alert kind) { return static_cast<std::size_t>(kind); }

// The text with every byte that is not part of valid UTF-8 replaced by '?':
// libdbus refuses, and may abort on, a string that is not UTF-8 (a file name can
// be anything).
std::string Utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      length = 1;
      code = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    }
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (s[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond U+10FFFF are not UTF-8 either.
    if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                  (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
      valid = false;
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

// Notification bodies may be read as markup.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

template <class Value>
bool AppendHint(DBusMessageIter* hints, const char* name, int type, const char* signature, Value value) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  return dbus_message_iter_open_container(hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name) &&
         dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
         dbus_message_iter_append_basic(&variant, type, &value) &&
         dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(hints, &entry);
}

// One Notify call to `server`, in place of the notification `replaces` (0:
// none); what the server answered, or an id of 0.
Shown Show(DBusConnection* connection, const char* server, const AlertRateLimit::Notice& notice,
           std::uint32_t replaces, Clock::time_point deadline) {
  const bus::Message call(dbus_message_new_method_call(server, ObjectPath, Service, "Notify"));
  if (!call) return {};
  const char* app = "Тилора";
  const char* icon = "tilora";
  const char* summary = AlertHeading(notice.kind);
  const std::string bodyText = Escaped(Utf8(notice.text));
  const char* body = bodyText.c_str();
  const dbus_int32_t expire = -1;  // the server's own time; critical ones stay until closed
  DBusMessageIter args;
  DBusMessageIter actions;
  DBusMessageIter hints;
  dbus_message_iter_init_append(call.get(), &args);
  const bool built =
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body) &&
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
      dbus_message_iter_close_container(&args, &actions) &&
      dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
      AppendHint(&hints, "urgency", DBUS_TYPE_BYTE, "y", IsCritical(notice.kind) ? Critical : Normal) &&
      AppendHint(&hints, "desktop-entry", DBUS_TYPE_STRING, "s", "tilora") &&
      dbus_message_iter_close_container(&args, &hints) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
  if (!built) return {};
  const bus::Message reply = bus::Call(connection, call.get(), deadline);
  if (!reply) return {};
  DBusError error;
  dbus_error_init(&error);
  dbus_uint32_t id = 0;
  if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) id = 0;
  dbus_error_free(&error);
  const char* sender = dbus_message_get_sender(reply.get());
  return id != 0 && sender != nullptr ? Shown{id, sender} : Shown{};
}

// Asks the server that showed it to close a notification, and forgets it. A
// server that has gone since, or that closed it already, just answers no.
void Close(DBusConnection* connection, Shown& shown, Clock::time_point deadline) {
  if (shown.id == 0) return;
  const bus::Message call(
      dbus_message_new_method_call(shown.server.c_str(), ObjectPath, Service, "CloseNotification"));
  dbus_uint32_t id = shown.id;
  if (call && dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
    bus::Call(connection, call.get(), deadline);
  shown = {};
}

// One alert on a connection of its own: the notices it makes untrue closed, then
// it shown in place of the last of its kind. Whether the server took it.
bool Deliver(const std::string& address, const AlertRateLimit::Notice& notice, ShownByKind& shown) {
  const Clock::time_point deadline = Clock::now() + SendTime;
  const bus::Connection connection = bus::Open(address, deadline);
  if (!connection) return false;
  for (const Alert kind : Withdraws(notice.kind)) Close(connection.get(), shown[Index(kind)], deadline);
  Shown& last = shown[Index(notice.kind)];
  // The last of its kind replaced where its server still runs; otherwise a new
  // one, from the server the bus names now (or starts on demand).
  Shown now;
  if (last.id != 0) now = Show(connection.get(), last.server.c_str(), notice, last.id, deadline);
  if (now.id == 0) now = Show(connection.get(), Service, notice, 0, deadline);
  if (now.id == 0) return false;
  last = now;
  return true;
}

// At the end: the notices that go with the program closed.
void WithdrawAtEnd(const std::string& address, ShownByKind& shown) {
  bool any = false;
  for (std::size_t i = 0; i < shown.size(); ++i)
    any = any || (shown[i].id != 0 && !OutlivesTheProgram(static_cast<Alert>(i)));
  if (!any) return;
  const Clock::time_point deadline = Clock::now() + SendTime;
  const bus::Connection connection = bus::Open(address, deadline);
  if (!connection) return;
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (!OutlivesTheProgram(static_cast<Alert>(i))) Close(connection.get(), shown[i], deadline);
}

}  // namespace

std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
    return address;
  // The user manager's bus, where the environment does not name it.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string path = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  char* escaped = dbus_address_escape_value(path.c_str());
  if (escaped == nullptr) return {};
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

void DesktopNotifier::Run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  ShownByKind shown = state->shownBefore;
  for (;;) {
    for (AlertRateLimit::Notice& notice : state->limit.TakeDue(Clock::now())) state->due.push_back(std::move(notice));
    if (state->due.empty()) {
      if (state->ending) break;  // alerts still held for their minute go with the program
      if (const std::optional<Clock::time_point> next = state->limit.NextDue())
        state->wake.wait_until(lock, *next);
      else
        state->wake.wait(lock);
      continue;
    }
    const AlertRateLimit::Notice notice = std::move(state->due.front());
    state->due.pop_front();
    lock.unlock();
    if (Deliver(state->address, notice, shown) && state->accepted)
      state->accepted(notice.kind, shown[Index(notice.kind)]);
    lock.lock();
  }
  lock.unlock();
  WithdrawAtEnd(state->address, shown);
  lock.lock();
  state->finished = true;
  state->idle.notify_all();
}

DesktopNotifier::DesktopNotifier(std::string busAddress, Accepted accepted) : state_(std::make_shared<State>()) {
  state_->address = busAddress.empty() ? SessionBusAddress() : std::move(busAddress);
  state_->accepted = std::move(accepted);
}

DesktopNotifier::~DesktopNotifier() {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) return;
  state_->ending = true;
  state_->wake.notify_all();
  state_->idle.wait_for(lock, ExitWait, [this] { return state_->finished; });
}

void DesktopNotifier::Notify(Alert kind, const std::string& text) {
  if (state_->address.empty()) return;
  const std::lock_guard guard(state_->mutex);
  if (state_->limit.Offer(kind, text, Clock::now())) state_->due.push_back({kind, text});
  if (!state_->started) {
    try {
      // Detached: a call still waiting when the program ends must not hold up its end.
      std::thread(Run, state_).detach();
      state_->started = true;
    } catch (const std::system_error&) {
      return;  // no thread to be had: no notifications, the bells go on
    }
  }
  state_->wake.notify_all();
}

void DesktopNotifier::AlreadyShown(Alert kind, Shown shown) {
  if (shown.id == 0 || !dbus_validate_bus_name(shown.server.c_str(), nullptr) || shown.server[0] != ':') return;
  const std::lock_guard guard(state_->mutex);
  if (!state_->started) state_->shownBefore[Index(kind)] = std::move(shown);
}

}  // namespace tilora::session
