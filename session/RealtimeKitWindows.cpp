/*
 * Answers false on the caller's own thread, before the call returns.
 */
#include "session/RealtimeKit.h"

namespace tilora::session {

void AskRealtimeKit(long, int, std::function<void(bool)> done, std::string) {
  if (done) done(false);
}

}  // namespace tilora::session
