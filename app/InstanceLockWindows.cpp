#include "app/InstanceLock.h"

#include <windows.h>

#include "schedule/WideName.h"

namespace tilora::app {

// The system drops the lock with the handle, however the process ends.
InstanceLock::InstanceLock(const std::string& path) {
  const std::wstring name = schedule::WideName(path);
  // FILE_FLAG_OPEN_REPARSE_POINT: a link by the lock file's name is locked
  // itself, never the file it points to.
  const HANDLE file =
      name.empty() ? INVALID_HANDLE_VALUE
                   : ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure_ = path + ": Windows error " + std::to_string(name.empty() ? ERROR_INVALID_NAME : ::GetLastError());
    return;
  }
  OVERLAPPED first{};  // the byte at offset 0, whether or not the file has one
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first)) {
    handle_ = reinterpret_cast<std::intptr_t>(file);
    state_ = State::Held;
    return;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
    state_ = State::HeldByOther;
  } else {
    failure_ = path + ": Windows error " + std::to_string(code);
  }
  ::CloseHandle(file);
}

InstanceLock::~InstanceLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace tilora::app
