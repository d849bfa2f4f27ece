/*
 * Answers the service manager's questions with constants, as no unit runs here; only the restart
 * after a crash calls the system.
 */
#include "app/ServiceManager.h"

#include <windows.h>

namespace tilora::app {

bool StartedByServiceManager() { return false; }

bool TellPortFault() { return true; }

void PortFaultTold(std::uint32_t, const std::string&) {}

std::optional<PortFaultNotice> ToldPortFault() { return std::nullopt; }

bool PortFaultCleared() { return false; }

void AskRestartAfterCrash() {
  // The command line without the program's own name, which may be quoted.
  const wchar_t* rest = ::GetCommandLineW();
  const bool quoted = *rest == L'"';
  // For "C:\My Bells\t.exe" --verbose the scan skips the opening quote, passes the space and stops
  // after the closing quote, leaving --verbose.
  for (rest += quoted ? 1 : 0; *rest != L'\0'; ++rest) {
    if (quoted ? *rest == L'"' : (*rest == L' ' || *rest == L'\t')) {
      rest += quoted ? 1 : 0;
      break;
    }
  }
  while (*rest == L' ' || *rest == L'\t') ++rest;
  ::RegisterApplicationRestart(rest, RESTART_NO_REBOOT | RESTART_NO_PATCH);
}

}  // namespace tilora::app
