#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tilora::schedule {

// The failure of a schedule file operation. what() is the text the operator sees in
// the error box (without the full stop the box adds); Cause() says the same in the
// caretaker's words for the journal, e.g. "нет доступа (Permission denied)", and is
// empty where the box's text is all there is to say.
class InOutError : public std::runtime_error {
 public:
  explicit InOutError(const std::string& text, std::string cause = {})
      : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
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

// The causes of "File access denied" for a name that is no regular file.
inline constexpr char NotAFileFolder[] = "это папка, а не файл";
inline constexpr char NotAFile[] = "это не обычный файл";

// The step of a file operation that failed; a system error means different things
// at different steps (a missing name only at an open, a full disk only at a write).
enum class FileStep { Open, Create, Read, Write, Close };

// The error for `errnoValue` at `step`. Codes that name no cause of the table become
// "I/O error n" with n the errno value. Its cause is the system's error in words.
InOutError InOutErrorFromErrno(int errnoValue, FileStep step);

}  // namespace tilora::schedule
