#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tilora::journal {

// Writes all of `size` bytes to the descriptor `fd`, retrying after
// interruptions. Async-signal-safe.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tilora::journal
