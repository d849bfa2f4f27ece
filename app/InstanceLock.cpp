/*
 * Takes the lock without waiting; only on success is the descriptor kept, for the destructor to
 * close.
 */
#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "text/SystemErrorText.h"

namespace tilora::app {

InstanceLock::InstanceLock(const std::string& path) {
  // Without O_CLOEXEC a program started from here would inherit the descriptor and could keep the
  // lock after this run.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    failure_ = path + ": " + text::SystemErrorText(errno);
    return;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    handle_ = fd;
    state_ = State::Held;
    return;
  }
  // errno is read before close, which may overwrite it.
  if (errno == EWOULDBLOCK) {
    state_ = State::HeldByOther;
  } else {
    failure_ = path + ": " + text::SystemErrorText(errno);
  }
  ::close(fd);
}

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tilora::app
