#pragma once

namespace tilora::app {

// How many more file descriptors this process may open now: counted only when
// the limit is low, otherwise any large number. Windows has no such limit for
// its handles: always a large number.
int FreeDescriptors();

}  // namespace tilora::app
