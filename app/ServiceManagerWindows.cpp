#include "app/ServiceManager.h"

namespace tilora::app {

bool StartedByServiceManager() { return false; }

bool TellPortFault() { return true; }

bool PortFaultCleared() { return false; }

}  // namespace tilora::app
