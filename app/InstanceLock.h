#pragma once

#include <cstdint>
#include <string>

namespace tilora::app {

// One program per folder: an exclusive lock on a file beside the timetable,
// held for the whole run. The kernel drops it with the process, however the
// process ends, so a run that was killed never blocks the next start. The lock
// file itself stays (removing it would let two starts lock two different files).
// flock on POSIX (InstanceLock.cpp); on Windows (InstanceLockWindows.cpp)
// LockFileEx, exclusive and without waiting, on the file's first byte.
class InstanceLock {
 public:
  enum class State {
    Held,         // this run is the one in the folder
    HeldByOther,  // another run holds it: this one must end
    Unavailable,  // no lock could be made (read-only folder, no descriptors): go on without
  };

  explicit InstanceLock(const std::string& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State Get() const { return state_; }
  // Why the lock is unavailable, e.g. "Vremena.dat.lock: Read-only file system".
  const std::string& Failure() const { return failure_; }

 private:
  std::intptr_t handle_ = -1;  // the descriptor, or the Win32 handle
  State state_ = State::Unavailable;
  std::string failure_;
};

}  // namespace tilora::app
