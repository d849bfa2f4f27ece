// Loads an arbitrary file into a schedule book. A load must never crash or hang, every
// failure must carry one of the schedule file's texts, rows the file did not reach
// must stay as they were, and a completely loaded timetable must survive a save and
// a reload unchanged. Any breach aborts, which libFuzzer reports with its input.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "schedule/ScheduleFile.h"
#include "tests/fakes/MemoryBook.h"

namespace {

using namespace tilora::schedule;
using tilora::fakes::MemoryBook;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "schedule_fuzz: %s\n", what);
    std::abort();
  }
}

bool IsTableText(std::string_view text) {
  for (const std::string_view known :
       {InOutText::FileNotFound, InOutText::InvalidFilename, InOutText::TooManyOpenFiles,
        InOutText::FileAccessDenied, InOutText::ReadBeyondEndOfFile, InOutText::DiskFull,
        InOutText::InvalidFloatingPointOperation}) {
    if (text == known) return true;
  }
  constexpr std::string_view ioError = "I/O error ";
  if (!text.starts_with(ioError) || text.size() == ioError.size()) return false;
  return text.substr(ioError.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

// The input lives in a private directory for the whole run, removed at exit.
struct WorkFile {
  WorkFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "schedule-fuzz-XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr, "cannot make the work directory");
    dir = pattern;
    path = (dir / ScheduleFileName).string();
  }
  ~WorkFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  void Write(const std::uint8_t* data, std::size_t size) const {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    Require(fd >= 0, "cannot write the input file");
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      Require(n > 0, "cannot write the input file");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    Require(::close(fd) == 0, "cannot close the input file");
  }
  std::filesystem::path dir;
  std::string path;
};

bool RowIsDesign(const MemoryBook& book, int n) {
  return book.PickerValue(StartPicker(n)) == PickerDate && book.PickerValue(EndPicker(n)) == PickerDate &&
         !book.IsChecked(n) && !book.IsPickerEnabled(StartPicker(n));
}

bool SameRow(const MemoryBook& a, const MemoryBook& b, int n) {
  return a.PickerValue(StartPicker(n)) == b.PickerValue(StartPicker(n)) &&
         a.PickerValue(EndPicker(n)) == b.PickerValue(EndPicker(n)) && a.IsChecked(n) == b.IsChecked(n) &&
         a.IsPickerEnabled(StartPicker(n)) == b.IsPickerEnabled(StartPicker(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkFile work;
  // One book for all inputs, reset to its design state: far cheaper than a new one.
  static MemoryBook book, reloaded;
  book.Reset();
  work.Write(data, size);

  ScheduleFile file(work.path);
  bool complete = false;
  try {
    file.Load(book);
    complete = true;
  } catch (const InOutError& error) {
    Require(IsTableText(error.what()), "a failure with a text outside the table");
  }

  const int reachable = static_cast<int>(std::min<std::size_t>(size / LessonRecordSize, RowCount));
  Require(!complete || reachable == RowCount, "a short file loaded completely");
  for (int n = 1; n <= RowCount; ++n) {
    Require(std::trunc(book.PickerValue(StartPicker(n))) == PickerDate &&
                std::trunc(book.PickerValue(EndPicker(n))) == PickerDate,
            "a picker left its date or holds no number");
    Require(book.IsPickerEnabled(StartPicker(n)) == book.IsChecked(n) &&
                book.IsPickerEnabled(EndPicker(n)) == book.IsChecked(n),
            "a row's pickers disagree with its box");
    if (n > reachable) Require(RowIsDesign(book, n), "a row beyond the file's records changed");
  }

  if (complete) {
    file.Save(book);
    reloaded.Reset();
    ScheduleFile(work.path).Load(reloaded);
    for (int n = 1; n <= RowCount; ++n) Require(SameRow(book, reloaded, n), "a row changed in save and reload");
  }
  return 0;
}
