#include "schedule/InOutError.h"

#include <cerrno>

namespace tilora::schedule {

InOutError InOutErrorFromErrno(int errnoValue, FileStep step) {
  const bool naming = step == FileStep::Open || step == FileStep::Create;
  switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
      if (naming) return InOutError(InOutText::FileNotFound);
      break;
    case ENAMETOOLONG:
    case EINVAL:
      if (naming) return InOutError(InOutText::InvalidFilename);
      break;
    case EMFILE:
    case ENFILE:
      return InOutError(InOutText::TooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return InOutError(InOutText::FileAccessDenied);
    case ENOSPC:
#ifdef EDQUOT  // not in the Windows C library
    case EDQUOT:
#endif
      if (step == FileStep::Write) return InOutError(InOutText::DiskFull);
      break;
    default:
      break;
  }
  return InOutError("I/O error " + std::to_string(errnoValue));
}

}  // namespace tilora::schedule
