#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tilora::schedule {

// `text` as one line of valid UTF-8, fit to be shown in a box or written as one
// journal line whatever a file held: line ends become " / ", other control
// characters and bytes that are not part of a UTF-8 character become "\xNN".
// Cut at a character boundary to at most `maxBytes` bytes, "…" included, when
// longer.
std::string PlainText(std::string_view text, std::size_t maxBytes);

}  // namespace tilora::schedule
