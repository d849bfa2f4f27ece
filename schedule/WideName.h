#pragma once

#include <string>

namespace tilora::schedule {

// The UTF-16 form of the UTF-8 `name` for the Win32 calls; empty when `name`
// is empty or not UTF-8. Windows builds only (SystemFileWindows.cpp).
std::wstring WideName(const std::string& name);

}  // namespace tilora::schedule
