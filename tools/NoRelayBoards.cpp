#include "relay/RelayBoards.h"

namespace tilora::relay {

// Stands in while the build has no relay boards to look for (the Windows
// build, until the relays build there): probe lists none.
std::vector<std::string> ListRelayBoards() { return {}; }

}  // namespace tilora::relay
