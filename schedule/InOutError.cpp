/*
 * Turns an errno value and the step it came from into the exception the schedule code throws. A
 * switch picks the operator's short text, and the system's own wording travels along as the cause.
 */
#include "schedule/InOutError.h"

#include <cerrno>

#include "text/SystemErrorText.h"

namespace tilora::schedule {
namespace {

// The box's text for `errnoValue` at `step`.
std::string TextFromErrno(int errnoValue, FileStep step) {
  const bool naming = step == FileStep::Open || step == FileStep::Create;
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      if (naming) return InOutText::FileNotFound;
      break;
    case ENAMETOOLONG:
    case EINVAL:
      if (naming) return InOutText::InvalidFilename;
      break;
    case EMFILE:
    case ENFILE:
      return InOutText::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return InOutText::FileAccessDenied;
    case ENOSPC:
#ifdef EDQUOT  // not in the Windows C library
    case EDQUOT:
#endif
      if (step == FileStep::Write) return InOutText::DiskFull;
      break;
    default:
      break;
  }
  // Reached by codes outside the table and also by listed ones that make no sense at this step:
  // ENOENT (2) from a read gives "I/O error 2".
  return "I/O error " + std::to_string(errnoValue);
}

}  // namespace

InOutError InOutErrorFromErrno(int errnoValue, FileStep step) {
  return InOutError(TextFromErrno(errnoValue, step), text::SystemErrorText(errnoValue));
}

}  // namespace tilora::schedule
