#pragma once

#include "line/Platform.h"

namespace tilora::lpt {

// The bell line's last guard for the endings that run no ordinary shutdown
// code: a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and exit()
// called from inside a library (the display connection breaking). While armed,
// each lowers the line through Platform::EmergencyLineOff, which is
// async-signal-safe; a crash signal then ends the process with that same
// signal, so it is still reported as one. One guard per process. On Windows
// (LineGuardWindows.cpp) the crashes are an exception no one handles and
// abort(), and the termination signals are the console's control events.
class LineGuard {
 public:
  // Installs the crash handlers (on a stack of their own, so that a stack
  // overflow is caught too) and the exit hook. Harmless when called again.
  static void Install();
  // From now on those endings lower the line of `platform`, which must stay
  // alive until Disarm or the end of the process.
  static void Arm(Platform& platform);
  // The ordinary shutdown has lowered the line itself; nothing more is done.
  static void Disarm();
  // The termination signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT; on Windows every
  // control event of the console, which then ends the process) take the crash
  // path as well: for when the orderly path through the event loop cannot be
  // set up (no descriptor left for its pipe).
  static void CoverTerminationSignals();
};

}  // namespace tilora::lpt
