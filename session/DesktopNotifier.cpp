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
  std::condition_variable idle;  // the owner: nothing is left to send
  std::string address;
  AlertRateLimit limit;
  std::deque<AlertRateLimit::Notice> due;  // to go out now, in order
  bool started = false;  // the sender runs
  bool sending = false;  // a notification is on its way
  bool ending = false;   // the owner has gone: send what is due, then stop
};

namespace {

using bus::Clock;

// A notification server answers at once; the first call may start one through
// D-Bus activation, which takes a few seconds.
constexpr std::chrono::seconds SendTime{10};
// Notification urgency levels.
constexpr unsigned char Normal = 1;
constexpr unsigned char Critical = 2;

// The notification a new one of this kind replaces: one a pair, one each other kind.
std::size_t Slot(Alert kind) {
  const std::optional<Alert> counterpart = Counterpart(kind);
  return static_cast<std::size_t>(counterpart && IsRecovery(kind) ? *counterpart : kind);
}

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

// One Notify call on a connection of its own; the id the server gave, or 0.
std::uint32_t Send(const std::string& address, const AlertRateLimit::Notice& notice, std::uint32_t replaces) {
  const Clock::time_point deadline = Clock::now() + SendTime;
  const bus::Connection connection = bus::Open(address, deadline);
  if (!connection) return 0;
  const bus::Message call(dbus_message_new_method_call("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify"));
  if (!call) return 0;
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
      AppendHint(&hints, "urgency", DBUS_TYPE_BYTE, "y", IsRecovery(notice.kind) ? Normal : Critical) &&
      AppendHint(&hints, "desktop-entry", DBUS_TYPE_STRING, "s", "tilora") &&
      dbus_message_iter_close_container(&args, &hints) &&
      dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
  if (!built) return 0;
  const bus::Message reply = bus::Call(connection.get(), call.get(), deadline);
  if (!reply) return 0;
  DBusError error;
  dbus_error_init(&error);
  dbus_uint32_t id = 0;
  if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) id = 0;
  dbus_error_free(&error);
  return id;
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
  std::array<std::uint32_t, AlertRateLimit::KindCount> shown{};  // the notification on the screen, by slot
  std::unique_lock lock(state->mutex);
  for (;;) {
    for (AlertRateLimit::Notice& notice : state->limit.TakeDue(Clock::now())) state->due.push_back(std::move(notice));
    if (state->due.empty()) {
      state->idle.notify_all();
      if (state->ending) return;  // alerts still held for their minute go with the program
      if (const std::optional<Clock::time_point> next = state->limit.NextDue())
        state->wake.wait_until(lock, *next);
      else
        state->wake.wait(lock);
      continue;
    }
    const AlertRateLimit::Notice notice = std::move(state->due.front());
    state->due.pop_front();
    state->sending = true;
    lock.unlock();
    const std::size_t slot = Slot(notice.kind);
    if (const std::uint32_t id = Send(state->address, notice, shown[slot]); id != 0) shown[slot] = id;
    lock.lock();
    state->sending = false;
  }
}

DesktopNotifier::DesktopNotifier(std::string busAddress) : state_(std::make_shared<State>()) {
  state_->address = busAddress.empty() ? SessionBusAddress() : std::move(busAddress);
}

DesktopNotifier::~DesktopNotifier() {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) return;
  state_->ending = true;
  state_->wake.notify_all();
  state_->idle.wait_for(lock, ExitWait, [this] { return state_->due.empty() && !state_->sending; });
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

}  // namespace tilora::session
