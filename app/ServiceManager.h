#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tilora::app {

// The program under the service manager: POSIX and systemd in
// ServiceManager.cpp; Windows, which starts the program at logon and has no
// such unit for it, in ServiceManagerWindows.cpp.

// Whether the program runs as a service of the service manager: INVOCATION_ID
// set, standard error no terminal, and not in a scope (where desktops and
// terminals put what they start). That is the systemd unit, where no one may
// be at the screen to close a box. Standard error need not be the system
// journal: without journald the unit's output goes elsewhere.
// Never on Windows.
bool StartedByServiceManager();

// Whether to tell the caretaker now that the unit cannot open the port: not
// when told within the hour (and always again after a reboot). Always without a
// place for the mark, and on Windows.
bool TellPortFault();
// Marks that the caretaker has been told the unit cannot open the port: once the
// notification server has taken the alert, not before, or an alert lost on the
// way (a server that was still starting when the program ended) would keep
// every retry of the next hour silent. The mark keeps the notification's id and
// its server's bus name, so that a later start replaces or withdraws it.
// Nothing on Windows.
void PortFaultTold(std::uint32_t id, const std::string& server);

// The notification of the port fault as the mark keeps it; empty without one
// (and on Windows).
struct PortFaultNotice {
  std::uint32_t id = 0;
  std::string server;
};
std::optional<PortFaultNotice> ToldPortFault();

// Whether the caretaker was told of a port fault that has now gone; clears the
// mark. Never on Windows.
bool PortFaultCleared();

// Asks the system to start the program again after a crash, with the same
// arguments. Nothing on POSIX, where the unit's Restart=on-failure does it; on
// Windows, Windows Error Reporting's restart (for a program that crashed after
// running at least 60 s).
void AskRestartAfterCrash();

}  // namespace tilora::app
