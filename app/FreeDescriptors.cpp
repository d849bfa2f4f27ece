/*
 * Probes each descriptor number below a low soft limit.
 */
#include "app/FreeDescriptors.h"

#include <fcntl.h>
#include <sys/resource.h>

namespace tilora::app {

int FreeDescriptors() {
  rlimit limit{};
  // RLIM_INFINITY also exceeds 1024, so the loop stays short.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > 1024) return 1024;
  int free = 0;
  for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd)
    if (::fcntl(fd, F_GETFD) == -1) ++free;
  return free;
}

}  // namespace tilora::app
