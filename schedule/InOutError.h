#pragma once

#include <stdexcept>
#include <string>

namespace tilora::schedule {

// The failure of a schedule file operation. what() is the text the operator sees in
// the error box (without the full stop the box adds).
class InOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts an operation can end with.
namespace InOutText {
inline constexpr char FileNotFound[] = "File not found";
inline constexpr char InvalidFilename[] = "Invalid filename";
inline constexpr char TooManyOpenFiles[] = "Too many open files";
inline constexpr char FileAccessDenied[] = "File access denied";
inline constexpr char ReadBeyondEndOfFile[] = "Read beyond end of file";
inline constexpr char DiskFull[] = "Disk full";
// A stored time that is not a finite number.
inline constexpr char InvalidFloatingPointOperation[] = "Invalid floating point operation";
}  // namespace InOutText

// The step of a file operation that failed; a system error means different things
// at different steps (a missing name only at an open, a full disk only at a write).
enum class FileStep { Open, Create, Read, Write, Close };

// The error for `errnoValue` at `step`. Codes that name no cause of the table become
// "I/O error n" with n the errno value.
InOutError InOutErrorFromErrno(int errnoValue, FileStep step);

}  // namespace tilora::schedule
