/*
 * Wraps the POSIX file calls for the schedule code. SystemFile owns one descriptor of a regular
 * file, and its failures become InOutError from errno and the step. ReplaceFileContents swaps in a
 * whole new text through a temporary file, while OpenForAppending hands out a bare descriptor and
 * reports failure by value.
 */
#include "schedule/SystemFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "text/SystemErrorText.h"

namespace tilora::schedule {
namespace {

int Open(const std::string& name, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Takes the descriptor of a regular file only, and lets it block again (it was
// opened with O_NONBLOCK, so that opening a FIFO did not wait).
std::intptr_t Regular(int fd, FileStep step) {
  struct stat status {};
  // From here the descriptor belongs to this function until it returns, so each failing path
  // closes it before throwing.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw InOutError(InOutText::FileAccessDenied, S_ISDIR(status.st_mode) ? NotAFileFolder : NotAFile);
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw InOutErrorFromErrno(error, step);
  }
  return fd;
}

int Flags(SystemFile::Access access) { return access == SystemFile::Access::Read ? O_RDONLY : O_RDWR; }

}  // namespace

SystemFile::SystemFile(const std::string& name, Access access, FileStep step) {
  const int fd = Open(name, Flags(access) | O_NONBLOCK);
  if (fd < 0) throw InOutErrorFromErrno(errno, step);
  handle_ = Regular(fd, step);
}

SystemFile SystemFile::Create(const std::string& name) {
  const int fd = Open(name, O_CREAT | O_TRUNC | O_RDWR | O_NONBLOCK);
  if (fd < 0) throw InOutErrorFromErrno(errno, FileStep::Create);
  return SystemFile(Regular(fd, FileStep::Create));
}

std::optional<SystemFile> SystemFile::OpenIfPresent(const std::string& name, Access access) {
  const int fd = Open(name, Flags(access) | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing name counts as absent. Other failures throw, even ENOTDIR, where a parent in
    // the path is not a directory.
    if (errno == ENOENT) return std::nullopt;
    throw InOutErrorFromErrno(errno, FileStep::Open);
  }
  return SystemFile(Regular(fd, FileStep::Open));
}

SystemFile::~SystemFile() {
  if (handle_ != Closed) ::close(static_cast<int>(handle_));
}

std::size_t SystemFile::ReadSome(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // May be less than `size`, and 0 at the end of the file; looping for more is left to the
    // caller.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw InOutErrorFromErrno(errno, FileStep::Read);
  }
}

std::size_t SystemFile::WriteSome(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw InOutErrorFromErrno(errno, FileStep::Write);
  }
}

// Linux releases the descriptor even when close reports EINTR, so it is not
// retried (a retry could close a descriptor opened meanwhile) and not an error.
void SystemFile::Close() {
  // The handle is marked Closed before the result is known, so the destructor cannot close the
  // same number again after a throw.
  if (::close(static_cast<int>(std::exchange(handle_, Closed))) != 0 && errno != EINTR) {
    throw InOutErrorFromErrno(errno, FileStep::Close);
  }
}

bool FileExists(const std::string& name) {
  struct stat status {};
  // A FIFO or device counts as existing here; opening it is refused later by Regular.
  return ::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

void ReplaceFileContents(const std::string& name, const std::string& text) {
  const std::string temporary = name + ".tmp";
  auto fail = [&](FileStep step) {
    // The error is built before unlink, which may change errno.
    const InOutError error = InOutErrorFromErrno(errno, step);
    ::unlink(temporary.c_str());
    return error;
  };
  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  struct stat status {};
  // An existing file's permission bits are carried over to its replacement.
  if (::stat(name.c_str(), &status) == 0) mode = status.st_mode & 07777;

  ::unlink(temporary.c_str());  // left over from a run that died half way
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  } file{Open(temporary, O_WRONLY | O_CREAT | O_EXCL, mode)};
  const int fd = file.fd;
  if (fd < 0) throw fail(FileStep::Create);
  // The umask also narrowed the mode given to open: 0664 under umask 022 arrives as 0644, and
  // fchmod puts 0664 back.
  if (mode != 0666 && ::fchmod(fd, mode) != 0) throw fail(FileStep::Create);
  // A write may store only part: after 4 of 10 bytes the next one starts at offset 4 with 6 left.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(FileStep::Write);
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that a crash does not leave the real name pointing at contents
  // that never reached the disk.
  if (::fsync(fd) != 0) throw fail(FileStep::Write);
  if (::close(std::exchange(file.fd, -1)) != 0 && errno != EINTR) throw fail(FileStep::Close);
  // The rename replaces the name in one step: other processes open either the old text or the
  // complete new one.
  if (::rename(temporary.c_str(), name.c_str()) != 0) throw fail(FileStep::Write);
}

// Returns a descriptor the caller must close, or -1 with the reason in `error`, which is left
// alone on success. With O_APPEND each write lands at the current end, even when others write too.
int OpenForAppending(const std::string& name, std::string& error) {
  const int fd = Open(name, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) error = text::SystemErrorText(errno);
  return fd;
}

}  // namespace tilora::schedule
