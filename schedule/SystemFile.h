#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "schedule/InOutError.h"

namespace tilora::schedule {

// One open file of the system and the few operations the timetable, the
// calendar and the journal files need. POSIX descriptors in SystemFile.cpp,
// Win32 handles in SystemFileWindows.cpp; names are UTF-8 on both (UTF-16 for
// the Win32 calls). Every failure throws InOutError from the system's code at
// that step: errno on POSIX, the last-error code on Windows, so that "I/O
// error n" names the code of the system it ran on.
class SystemFile {
 public:
  enum class Access { Read, ReadWrite };

  // Opens the existing file `name`. Only a regular file is taken: a FIFO or a
  // device by the file's name would block a read forever (start-up with it) or
  // take the bytes somewhere else, so it is refused as "File access denied".
  // The open itself never waits.
  SystemFile(const std::string& name, Access access, FileStep step = FileStep::Open);
  // Creates `name` empty (a file there is truncated), for reading and writing.
  static SystemFile Create(const std::string& name);
  // As the constructor, but empty when no file of that name exists.
  static std::optional<SystemFile> OpenIfPresent(const std::string& name, Access access);

  SystemFile(SystemFile&& other) noexcept : handle_(other.handle_) { other.handle_ = Closed; }
  SystemFile& operator=(SystemFile&&) = delete;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  // Closes without testing: the error being raised is the one that counts.
  ~SystemFile();

  // Reads up to `size` bytes; 0 at the end of the file.
  std::size_t ReadSome(char* buffer, std::size_t size);
  // One write of `size` bytes; gives how many were stored (fewer: the disk is full).
  std::size_t WriteSome(const char* data, std::size_t size);
  // Closes, reporting a failure.
  void Close();

 private:
  static constexpr std::intptr_t Closed = -1;
  explicit SystemFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// Whether something other than a folder is there by the name `name`.
bool FileExists(const std::string& name);

// Puts `text` in place of the file `name`, atomically and durably: written
// beside it as `name`.tmp, flushed to the disk, then renamed over it, so that
// `name` is never seen half written and after a power cut holds the old text
// or the new. A file there keeps its permission bits (POSIX). On failure the
// temporary file is removed and InOutError tells the step that failed.
void ReplaceFileContents(const std::string& name, const std::string& text);

// Opens `name` for appending, created when missing (mode 0644 before the
// umask): each write goes whole to the end of the file, also when another
// process appends to the same file. Gives a C library descriptor for write(),
// or -1 with `error` set to the cause in words.
int OpenForAppending(const std::string& name, std::string& error);

// The path of the UTF-8 name `name`, for the standard library's file streams
// (which take a narrow name in the system's code page on Windows).
inline std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace tilora::schedule
