#pragma once

#include <memory>
#include <string>

namespace tilora::session {

// Keeps an idle desktop from suspending the bell PC while the program runs: asks
// logind (org.freedesktop.login1 on the system bus) for a "sleep:idle" lock in
// "block" mode and holds the file descriptor it hands back until destruction.
// logind drops the lock when that descriptor is closed, so a crash releases it too.
//
// The request runs on a thread of its own with a bounded wait: neither start-up,
// the bell tick nor the end of the program ever waits for the bus, even one that
// takes the connection and never answers. No bus, no logind or a refusal: the
// program goes on without the lock, silently.
//
// Windows: the thread's execution state says "system required" from construction
// (on the thread that runs the program) to destruction; Held at once, or
// Unavailable when Windows refuses it. The bus address is not used.
class SleepInhibitor final {
 public:
  enum class Status {
    Pending,      // the request is on its way
    Held,         // logind's descriptor is held
    Unavailable,  // no bus, no logind, a refusal, no answer in time, or no thread to ask from
  };

  // `busAddress`: a D-Bus address such as "unix:path=/run/dbus/system_bus_socket";
  // empty means the system bus (DBUS_SYSTEM_BUS_ADDRESS names it when set).
  explicit SleepInhibitor(std::string busAddress = {});
  // Closes the descriptor: the lock goes with it. Does not wait for a request
  // still on its way; that one drops its answer.
  ~SleepInhibitor();

  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  Status GetStatus() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tilora::session
