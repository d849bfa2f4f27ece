#include "line/Realtime.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tilora::line {

#ifdef _WIN32

bool MakeThisThreadRealtime(int) { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0; }

long ThisThreadId() { return static_cast<long>(GetCurrentThreadId()); }

#else

bool MakeThisThreadRealtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  // Pid 0 is the calling thread; a child it started would not inherit the policy.
  return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

long ThisThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

#endif

}  // namespace tilora::line
