#pragma once

namespace tilora::line {

// Has the scheduler run the calling thread ahead of ordinary work, at a fixed
// real-time `priority` (1..99 on Linux), where the process may ask for one
// (root, CAP_SYS_NICE or an RLIMIT_RTPRIO that allows it; on Windows the
// thread's highest priority). True when granted; otherwise nothing changes.
bool MakeThisThreadRealtime(int priority);

// The calling thread's id as the kernel knows it.
long ThisThreadId();

}  // namespace tilora::line
