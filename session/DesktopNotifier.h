#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "journal/Journal.h"

namespace tilora::session {

// Tells the caretaker at once, as a desktop notification, of the faults that
// cost a bell and of their recoveries: org.freedesktop.Notifications.Notify on
// the session bus, app name "Тилора", a heading by kind and the journal line's
// text. Faults are critical (the notification stays until closed), recoveries
// and the clock's state normal (IsCritical). Each kind keeps one notification
// on the screen (a new one replaces the last of its kind). A notice that makes
// another untrue withdraws it (Withdraws: a recovery closes its fault, a fault
// its recovery), and the end of the program withdraws those that go with it
// (OutlivesTheProgram): the server is asked to close them by the ids it gave.
// How often: AlertRateLimit.
//
// Sending runs on a thread of its own, started at the first alert, with bounded
// waits: the bell tick never waits for the bus. The end of the program waits for
// the alerts still on their way and the withdrawals, at most ExitWait and only
// while there are any: an alert just before the end, such as "the port cannot be
// opened", must still go out, and the first one may start the notification
// server through D-Bus activation, which takes seconds. No session bus, no
// notification server, or a refusal: nothing is shown, silently.
//
// Windows: a balloon of the program's icon in the notification area instead, on
// the thread that runs the event loop (Notify may come from any thread); the
// bus address is not used, a new balloon replaces the last, and one shown just
// before the end stays 1.5 s on the screen before it goes with its icon.
class DesktopNotifier final {
 public:
  // How long the destructor waits at most for alerts still on their way.
  static constexpr std::chrono::milliseconds ExitWait{5000};

  // A notification on the screen: the id its server gave, and that server's
  // unique name on the bus (a server started anew counts its ids from 1 again).
  struct Shown {
    std::uint32_t id = 0;
    std::string server;
  };

  // Called once the notification server has taken an alert (its reply came),
  // with the notification it shows, on the sender's thread: what is told counts
  // as told only from here on. On Windows, once the balloon is up (no id).
  using Accepted = std::function<void(journal::Alert, const Shown&)>;

  // `busAddress`: a D-Bus address; empty means the session bus
  // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that exists).
  // Without one, every alert is dropped at once.
  explicit DesktopNotifier(std::string busAddress = {}, Accepted accepted = {});
  ~DesktopNotifier();

  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Never blocks on the bus.
  void Notify(journal::Alert kind, const std::string& text);

  // A notification an earlier run left on the screen (the port fault told by a
  // start under the unit), to be replaced by the next of its kind, or withdrawn,
  // as this run's own are: the port found again closes it. Before the first
  // Notify; a name that is no bus name is ignored. Nothing on Windows.
  void AlreadyShown(journal::Alert kind, Shown shown);

 private:
  struct State;
  // The sender's loop.
  static void Run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// The session bus's address as the environment gives it; empty without one (Linux).
std::string SessionBusAddress();

}  // namespace tilora::session
