#include "app/FreeDescriptors.h"

namespace tilora::app {

// A process's handles are bounded only by memory (some sixteen million).
int FreeDescriptors() { return 1024; }

}  // namespace tilora::app
