#include "schedule/SystemFile.h"
#include "schedule/WideName.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <utility>

namespace tilora::schedule {
namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The error for the last-error `code` at `step`, as InOutErrorFromErrno does for errno.
InOutError FromCode(DWORD code, FileStep step) {
  const bool naming = step == FileStep::Open || step == FileStep::Create;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      if (naming) return InOutError(InOutText::FileNotFound);
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      if (naming) return InOutError(InOutText::InvalidFilename);
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      return InOutError(InOutText::TooManyOpenFiles);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return InOutError(InOutText::FileAccessDenied);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      if (step == FileStep::Write) return InOutError(InOutText::DiskFull);
      break;
    default:
      break;
  }
  return InOutError("I/O error " + std::to_string(code));
}

InOutError LastError(FileStep step) { return FromCode(::GetLastError(), step); }

// Opens `name` shared with every other process, as the POSIX open is: the
// files are never locked. INVALID_HANDLE_VALUE with the last-error code set
// on failure; a name that is not UTF-8 counts as an invalid name.
HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD share) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD Rights(SystemFile::Access access) {
  return access == SystemFile::Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
}

// Takes a file on a disk only: a pipe, the console or another device by the
// file's name is refused.
std::intptr_t Regular(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    throw InOutError(InOutText::FileAccessDenied, NotAFile);
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

// The longest piece one ReadFile or WriteFile call takes.
DWORD Piece(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)); }

}  // namespace

std::wstring WideName(const std::string& name) {
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                           nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), wide.data(),
                        length);
  return wide;
}

SystemFile::SystemFile(const std::string& name, Access access, FileStep step) {
  const HANDLE handle = Open(name, Rights(access), OPEN_EXISTING, ShareAll);
  if (handle == INVALID_HANDLE_VALUE) throw LastError(step);
  handle_ = Regular(handle);
}

SystemFile SystemFile::Create(const std::string& name) {
  const HANDLE handle = Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, ShareAll);
  if (handle == INVALID_HANDLE_VALUE) throw LastError(FileStep::Create);
  return SystemFile(Regular(handle));
}

std::optional<SystemFile> SystemFile::OpenIfPresent(const std::string& name, Access access) {
  const HANDLE handle = Open(name, Rights(access), OPEN_EXISTING, ShareAll);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FromCode(code, FileStep::Open);
  }
  return SystemFile(Regular(handle));
}

SystemFile::~SystemFile() {
  if (handle_ != Closed) ::CloseHandle(Handle(handle_));
}

std::size_t SystemFile::ReadSome(char* buffer, std::size_t size) {
  DWORD n = 0;
  if (!::ReadFile(Handle(handle_), buffer, Piece(size), &n, nullptr)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw LastError(FileStep::Read);
  }
  return n;
}

std::size_t SystemFile::WriteSome(const char* data, std::size_t size) {
  DWORD n = 0;
  if (!::WriteFile(Handle(handle_), data, Piece(size), &n, nullptr)) throw LastError(FileStep::Write);
  return n;
}

void SystemFile::Close() {
  if (!::CloseHandle(Handle(std::exchange(handle_, Closed)))) throw LastError(FileStep::Close);
}

bool FileExists(const std::string& name) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The new file takes the folder's inherited access rights, as any new file
// there would.
void ReplaceFileContents(const std::string& name, const std::string& text) {
  const std::wstring wideName = WideName(name);
  const std::wstring temporary = WideName(name + ".tmp");
  if (wideName.empty()) throw InOutError(InOutText::InvalidFilename);
  ::DeleteFileW(temporary.c_str());  // left over from a run that died half way
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw LastError(FileStep::Create);
  auto fail = [&](FileStep step) {
    const InOutError error = LastError(step);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return error;
  };
  for (std::size_t done = 0; done < text.size();) {
    DWORD n = 0;
    if (!::WriteFile(file, text.data() + done, Piece(text.size() - done), &n, nullptr)) throw fail(FileStep::Write);
    done += n;
  }
  if (!::FlushFileBuffers(file)) throw fail(FileStep::Write);
  if (!::CloseHandle(std::exchange(file, INVALID_HANDLE_VALUE))) throw fail(FileStep::Close);
  // Write-through: the call returns once the rename itself is on the disk.
  if (!::MoveFileExW(temporary.c_str(), wideName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw fail(FileStep::Write);
}

// A handle with the right to append only (no FILE_WRITE_DATA): the system puts
// every write at the end of the file in one piece, whoever else appends.
int OpenForAppending(const std::string& name, std::string& error) {
  const HANDLE handle = Open(name, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, ShareAll);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "ошибка Windows " + std::to_string(::GetLastError());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    error = "нет свободного дескриптора";
  }
  return fd;
}

}  // namespace tilora::schedule
