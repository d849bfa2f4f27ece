// The sleep lock on Windows: the execution state of the thread that made the
// inhibitor (the program's main thread) says "system required" until it goes,
// so an idle desktop does not put the bell PC to sleep. Windows drops it with the
// thread, so a crash releases it too. The display may still turn off.
#include "session/SleepInhibitor.h"

#include <windows.h>

namespace tilora::session {

struct SleepInhibitor::State {
  Status status = Status::Unavailable;
};

SleepInhibitor::SleepInhibitor(std::string) : state_(std::make_shared<State>()) {
  if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) state_->status = Status::Held;
}

SleepInhibitor::~SleepInhibitor() {
  if (state_->status == Status::Held) ::SetThreadExecutionState(ES_CONTINUOUS);
}

SleepInhibitor::Status SleepInhibitor::GetStatus() const { return state_->status; }

}  // namespace tilora::session
