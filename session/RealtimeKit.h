#pragma once

#include <functional>
#include <string>

namespace tilora::session {

// Asks the desktop's real-time service (org.freedesktop.RealtimeKit1 on the
// system bus) to run thread `threadId` of this process at the fixed real-time
// `priority`, lowered to the most the service grants: for a program that may
// not ask the scheduler itself. The service wants a bound on the processor
// time a real-time thread may take without sleeping, so RLIMIT_RTTIME is set
// to the service's bound first (a thread past it would be ended).
//
// On a thread of its own with a bounded wait, like every call to the bus: no
// bus, no service or a refusal change nothing. `done` (may be empty) hears on
// that thread whether the priority was granted. Windows has no such service:
// `done` hears false at once.
void AskRealtimeKit(long threadId, int priority, std::function<void(bool)> done = {},
                    std::string busAddress = {});

}  // namespace tilora::session
