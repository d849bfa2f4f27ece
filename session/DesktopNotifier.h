#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "journal/Journal.h"

namespace tilora::session {

// Tells the caretaker at once, as a desktop notification, of the faults that
// cost a bell and of their recoveries: org.freedesktop.Notifications.Notify on
// the session bus, app name "Тилора", a heading by kind and the journal line's
// text. Faults are critical (the notification stays until closed), recoveries
// normal; each pair of a fault and its recovery, and each other kind, keeps
// one notification on the screen (a new one replaces the last). How often:
// AlertRateLimit.
//
// Sending runs on a thread of its own, started at the first alert, with bounded
// waits: the bell tick never waits for the bus, and the end of the program waits
// at most ExitWait for the alerts already due (an alert just before the end, such
// as "the port cannot be opened", must still go out). No session bus, no
// notification server, or a refusal: nothing is shown, silently.
//
// Windows: a balloon of the program's icon in the notification area instead, on
// the thread that runs the event loop (Notify may come from any thread); the
// bus address is not used. The destructor keeps a balloon shown just before the
// end on the screen for ExitWait: it goes with its icon.
class DesktopNotifier final {
 public:
  // How long the destructor lets alerts already due go out.
  static constexpr std::chrono::milliseconds ExitWait{1500};

  // `busAddress`: a D-Bus address; empty means the session bus
  // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that exists).
  // Without one, every alert is dropped at once.
  explicit DesktopNotifier(std::string busAddress = {});
  ~DesktopNotifier();

  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Never blocks on the bus.
  void Notify(journal::Alert kind, const std::string& text);

 private:
  struct State;
  // The sender's loop.
  static void Run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// The session bus's address as the environment gives it; empty without one (Linux).
std::string SessionBusAddress();

}  // namespace tilora::session
