#pragma once

#include <string>

namespace tilora::text {

// An operating-system error in the caretaker's words: the common causes in
// Russian, the system's own text after them in brackets, e.g. "нет места на
// диске (No space left on device)". An error without Russian words is the
// system's text alone. errno numbering on every platform (the C library's).
std::string SystemErrorText(int error);

}  // namespace tilora::text
