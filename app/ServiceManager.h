#pragma once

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

// Whether to tell the caretaker now that the unit cannot open the port (once
// an hour at most, and again after a reboot); marks it told. Always without a
// place for the mark, and on Windows.
bool TellPortFault();
// Whether the caretaker was told of a port fault that has now gone; clears the
// mark. Never on Windows.
bool PortFaultCleared();

// Asks the system to start the program again after a crash, with the same
// arguments. Nothing on POSIX, where the unit's Restart=on-failure does it; on
// Windows, Windows Error Reporting's restart (for a program that crashed after
// running at least 60 s).
void AskRestartAfterCrash();

}  // namespace tilora::app
