/*
 * Runs ScheduleFile against real files in a temporary directory, with a MemoryBook standing in for
 * the window. Files are built byte by byte, loaded into the book, saved again and compared as raw
 * bytes, so an error shared by reading and writing cannot hide. A load applies records in row
 * order and stops at the first bad one, and the ScheduleFile object keeps its row count and
 * leftover buffer bytes for what follows. Tests that must not inherit such state therefore create
 * a fresh object for each case. Process limits and changes of identity are confined to a forked
 * child, which reports back as text.
 */
#include "schedule/ScheduleFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fakes/MemoryBook.h"

namespace tilora::schedule {
namespace {

namespace fs = std::filesystem;
using fakes::MemoryBook;
using Bytes = std::vector<std::uint8_t>;

// A record is two 8-byte doubles, one enabled byte and seven padding bytes, 24 in all; 126 rows
// make the total.
constexpr std::size_t FileSize = LessonRecordSize * RowCount;  // 3024

// One record as it lies in the file, built byte by byte and independent of the codec.
Bytes Record(double start, double end, std::uint8_t enabled, std::uint8_t padding = 0) {
  Bytes bytes;
  for (const double value : {start, end}) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // The lowest byte goes first whatever the host's byte order: 39715.0 becomes 00 00 00 00 60 64
    // E3 40.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  bytes.push_back(enabled);
  bytes.insert(bytes.end(), 7, padding);
  return bytes;
}

Bytes Repeat(const Bytes& record, int times) {
  Bytes bytes;
  for (int i = 0; i < times; ++i) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

// The range is not checked: offset + length must not exceed the size, so tests assert the file
// size before slicing what they read back.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Record i of a file where every row is different: ticked on odd rows, times i and
// i + 0.5 minutes past 07:00 on an arbitrary stored date.
Bytes DistinctRecord(int i, std::uint8_t padding = 0) {
  // Row 1 starts at 1 + 421/1440, which is 07:01 on day 1. That date differs from the pickers'
  // own, so a load that copied the stored date would show up.
  const double start = 1.0 + (420 + i) / 1440.0;
  return Record(start, start + 0.5 / 1440.0, i % 2, padding);
}

// Records count from 1 like the book's rows, so record i lands in row i and a smaller count gives
// a file that ends on a record boundary.
Bytes DistinctFile(int records) {
  Bytes bytes;
  for (int i = 1; i <= records; ++i) {
    const Bytes record = DistinctRecord(i);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// Everything a test can see of a book, to compare a book with another or with itself.
struct BookState {
  // Comparison is exact, down to the last bit of a time. Handler runs are not part of the state,
  // so tests check them separately.
  std::vector<double> values;
  std::vector<bool> enabled, checked;
  bool operator==(const BookState&) const = default;
};

BookState StateOf(const MemoryBook& book) {
  BookState state;
  // Each row owns two pickers, so picker numbers run from 1 to 252 while boxes run from 1 to 126.
  for (int k = 1; k <= 2 * RowCount; ++k) {
    state.values.push_back(book.PickerValue(k));
    state.enabled.push_back(book.IsPickerEnabled(k));
  }
  for (int n = 1; n <= RowCount; ++n) state.checked.push_back(book.IsChecked(n));
  return state;
}

// Rows 1..rows of the book hold the values of DistinctFile: the stored date dropped,
// the picker's own date kept, the box and its pickers as stored.
void ExpectDistinctRows(const MemoryBook& book, int rows) {
  for (int i = 1; i <= rows; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // The expected value repeats the expression used in DistinctRecord, so both sides round alike
    // and can be compared exactly.
    EXPECT_EQ(book.PickerValue(StartPicker(i)), PickerDate + TimeOfDay(1.0 + (420 + i) / 1440.0));
    EXPECT_EQ(book.IsChecked(i), i % 2 == 1);
    EXPECT_EQ(book.IsPickerEnabled(EndPicker(i)), i % 2 == 1);
  }
}

// Runs `body` in a forked child (for process limits and identities the test must not
// keep) and returns the text it reports.
std::string InChild(const std::function<std::string()>& body) {
  // The child gets a copy of the test's memory, so changes that body makes to the book or the
  // process are lost to the parent. What matters has to come back in the returned string.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string result;
    // An exception must not leave this block, or the child would unwind into the test runner and
    // go on as a second copy of it. The _exit below likewise skips destructors, so the fixture's
    // directory is not removed under the parent.
    try {
      result = body();
    } catch (const std::exception& error) {
      result = error.what();
    }
    const ssize_t written = ::write(pipeFds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  // The parent closed its own write end first; while that stayed open, the read loop would never
  // see the end of the data and would hang.
  std::string result;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) result.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, or one that could not write its whole result, is reported as a
  // failure instead of passing off a partial text as the outcome.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + result;
  return result;
}

// Runs `operation`, returning the text of the error it raised or "ok".
std::string Outcome(const std::function<void()>& operation) {
  // Just InOutError becomes text. Other exceptions pass through and fail the test, or are caught
  // by InChild when this runs in the child.
  try {
    operation();
    return "ok";
  } catch (const InOutError& error) {
    return error.what();
  }
}

// Each test works in a directory of its own, made current for the test, because the
// program names the file relative to the current directory.
class ScheduleFileTest : public testing::Test {
 protected:
  ScheduleFileTest() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
    // string holds the final name afterwards.
    std::string pattern = (fs::temp_directory_path() / "schedule-file-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~ScheduleFileTest() override {
    // The directory is left before it is deleted, so that later tests do not start in one that no
    // longer exists. The error_code overloads keep a failed cleanup from throwing out of a
    // destructor.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  // A file that cannot be opened reads as empty, so an empty result alone does not show that the
  // file exists.
  static Bytes ReadFile() {
    std::ifstream in(ScheduleFileName, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const Bytes& bytes) {
    // Truncation drops a longer file from an earlier case, and the stream closes on return, so the
    // bytes are written out before a load opens the file.
    std::ofstream out(ScheduleFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_, previous_;
  MemoryBook book_;
  // Keeps the padding bytes of the last load for the next save, so using one object for both
  // differs from saving with a new one.
  ScheduleFile file_;
};

// Both times are 39715.0, the pickers' own date at midnight, and the box is off. This matches the
// book's design state, which is why loading it changes nothing.
const Bytes FirstRunRecord = {0x00, 0x00, 0x00, 0x00, 0x60, 0x64, 0xE3, 0x40,
                              0x00, 0x00, 0x00, 0x00, 0x60, 0x64, 0xE3, 0x40,
                              0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(ScheduleFileTest, FirstStartCreatesTheFirstRunFileAndItsLoadRunsNoHandler) {
  const BookState design = StateOf(book_);
  ASSERT_TRUE(file_.CreateIfMissing(book_));
  EXPECT_EQ(ReadFile(), Repeat(FirstRunRecord, RowCount));

  // The count of zero matters as much as the state: rewriting the same values must not set off the
  // box handlers.
  file_.Load(book_);
  EXPECT_EQ(StateOf(book_), design);
  EXPECT_EQ(book_.HandlerRuns(), 0);

  // The next start finds the file and leaves it alone.
  WriteFile(DistinctFile(3));
  // The file now differs from a first-run file, so a create that overwrote it would be caught by
  // the byte comparison.
  EXPECT_FALSE(ScheduleFile().CreateIfMissing(book_));
  EXPECT_EQ(ReadFile(), DistinctFile(3));
}

TEST_F(ScheduleFileTest, ProgramWrittenFileLoadsAndSaveWithReloadKeepsItByteForByte) {
  ASSERT_TRUE(file_.CreateIfMissing(book_));
  // Times the operator could set, some with no exact binary fraction.
  for (int n = 1; n <= RowCount; ++n) {
    // Row 126 starts at 126 * 613 = 77238 seconds, or 21:27:18, and ends at about 0.2495. The end
    // may come before the start, which neither load nor save objects to.
    book_.SetRow(n, (n * 613 % 86400) / 86400.0, 0.123456789 + n / 1000.0, n % 3 == 0);
  }
  file_.Save(book_);
  const Bytes written = ReadFile();
  ASSERT_EQ(written.size(), FileSize);

  MemoryBook next;  // the next start
  ScheduleFile nextFile;
  nextFile.Load(next);
  EXPECT_EQ(StateOf(next), StateOf(book_));
  // The new book starts with its boxes off and every third row is ticked, so 126 / 3 = 42 boxes
  // change and run their handler.
  EXPECT_EQ(next.HandlerRuns(), RowCount / 3);

  nextFile.Save(next);
  // The count is cumulative, so it is noted before the second load; that load finds the boxes
  // already as stored and must add nothing.
  const int runs = next.HandlerRuns();
  nextFile.Load(next);
  EXPECT_EQ(ReadFile(), written);
  EXPECT_EQ(next.HandlerRuns(), runs);
  EXPECT_EQ(StateOf(next), StateOf(book_));
}

TEST_F(ScheduleFileTest, LongerFileKeepsItsExtraBytes) {
  // 76 bytes beyond the 3024 give the 3100 checked below. Their values run from 0xA0 to 0xEB, so a
  // shifted or partly overwritten tail would not match.
  Bytes tail(76);
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<std::uint8_t>(0xA0 + i);
  Bytes bytes = DistinctFile(RowCount);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  WriteFile(bytes);

  file_.Load(book_);
  ExpectDistinctRows(book_, RowCount);
  // The save has to write over the records in place; opening the file with truncation would lose
  // the tail.
  file_.Save(book_);

  const Bytes after = ReadFile();
  ASSERT_EQ(after.size(), 3100u);
  EXPECT_EQ(Slice(after, FileSize, 76), tail);
}

TEST_F(ScheduleFileTest, ShortFileLoadsItsCompleteRecordsThenFails) {
  struct Case {
    std::size_t size;
    int completeRecords;
  };
  // 100 bytes hold 4 records and 4 spare bytes, since 4 * 24 = 96; 2000 hold 83 and 8 spare, since
  // 83 * 24 = 1992. A partial record is never applied.
  for (const Case c : {Case{0, 0}, Case{23, 0}, Case{100, 4}, Case{2000, 83}, Case{FileSize - 1, RowCount - 1}}) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes");
    // Rows from the previous case must go, because the checks below expect the rows after the
    // break in their design state and count handler runs from zero.
    book_.Reset();
    WriteFile(Slice(DistinctFile(RowCount), 0, c.size));

    ScheduleFile file;
    EXPECT_EQ(Outcome([&] { file.Load(book_); }), InOutText::ReadBeyondEndOfFile);
    EXPECT_EQ(file.RowsLoaded(), c.completeRecords);
    ExpectDistinctRows(book_, c.completeRecords);
    for (int n = c.completeRecords + 1; n <= RowCount; ++n) {
      ASSERT_EQ(book_.PickerValue(StartPicker(n)), PickerDate);
      ASSERT_FALSE(book_.IsChecked(n));
      ASSERT_FALSE(book_.IsPickerEnabled(StartPicker(n)));
    }
    // Odd rows are ticked, so 4 loaded rows run 2 handlers and 83 run 42.
    EXPECT_EQ(book_.HandlerRuns(), (c.completeRecords + 1) / 2);

    // The save button then writes every row and repairs the file.
    file.Save(book_);
    const Bytes repaired = ReadFile();
    ASSERT_EQ(repaired.size(), FileSize);
    MemoryBook reloaded;
    ScheduleFile().Load(reloaded);
    EXPECT_EQ(StateOf(reloaded), StateOf(book_));
  }
}

TEST_F(ScheduleFileTest, StoredFieldsAreReadAsTimeOfDayAndWrittenBackWithThePickersDate) {
  struct Case {
    const char* name;
    double storedStart;
    std::uint8_t storedEnabled;
    double shown;         // the picker's complete value after the load
    Bytes savedStart;     // bytes 0..7 of the record after the next save
    std::uint8_t savedEnabled;
  };
  // This is 39715.375, the pickers' date at 09:00. Both 1.375 and 39715.375 are saved as these
  // bytes, since the stored date is dropped on load.
  const Bytes nineOClock = {0x00, 0x00, 0x00, 0x00, 0x6C, 0x64, 0xE3, 0x40};
  const double lastOfTheDay = std::nextafter(39716.0, 0.0);  // the picker keeps its date
  // A nonzero enabled byte counts as ticked but is saved as 1, so 7 and 255 do not survive a load
  // and save.
  for (const Case& c : {Case{"date of 1900", 1.375, 0, 39715.375, nineOClock, 0},
                        Case{"program's own", 39715.375, 1, 39715.375, nineOClock, 1},
                        Case{"negative", -2.75, 0, 39715.75, Slice(Record(39715.75, 0, 0), 0, 8), 0},
                        Case{"enabled byte 7", 39715.0, 7, 39715.0, Slice(FirstRunRecord, 0, 8), 1},
                        Case{"enabled byte 255", 0.5, 255, 39715.5, Slice(Record(39715.5, 0, 0), 0, 8), 1},
                        Case{"a hair below midnight", -7.999999999999997, 0, lastOfTheDay,
                             Slice(Record(lastOfTheDay, 0, 0), 0, 8), 0}}) {
    SCOPED_TRACE(c.name);
    book_.Reset();
    Bytes bytes = Repeat(FirstRunRecord, RowCount);
    // The end time, 06:00, differs from the start times in the cases, so swapped fields would show
    // in picker 2.
    const Bytes first = Record(c.storedStart, 39715.25, c.storedEnabled);
    std::copy(first.begin(), first.end(), bytes.begin());
    WriteFile(bytes);

    ScheduleFile file;
    file.Load(book_);
    EXPECT_EQ(book_.PickerValue(1), c.shown);
    EXPECT_EQ(book_.PickerValue(2), 39715.25);
    EXPECT_EQ(book_.IsChecked(1), c.storedEnabled != 0);
    EXPECT_EQ(book_.IsPickerEnabled(1), c.storedEnabled != 0);

    file.Save(book_);
    const Bytes saved = ReadFile();
    EXPECT_EQ(Slice(saved, 0, 8), c.savedStart);
    // The enabled byte follows the two 8-byte times, at offset 16.
    EXPECT_EQ(saved[16], c.savedEnabled);
  }
}

TEST_F(ScheduleFileTest, NonFiniteTimeEndsTheLoadBeforeItsRow) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double Inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double start, end;
  };
  // One field of each pair is a valid time, so the row must be rejected whichever field is bad.
  // -NaN has the sign bit flipped and is still not a number.
  for (const Case& c : {Case{"NaN start", NaN, 0.5}, Case{"NaN end", 0.5, -NaN},
                        Case{"infinite start", Inf, 0.5}, Case{"negative infinite end", 0.5, -Inf}}) {
    SCOPED_TRACE(c.name);
    book_.Reset();
    Bytes bytes = DistinctFile(RowCount);
    const Bytes bad = Record(c.start, c.end, 1);
    // Offset 48 is the third record, so rows 1 and 2 load first. Its box is stored as ticked,
    // which makes the unticked box below proof that the row was not applied.
    std::copy(bad.begin(), bad.end(), bytes.begin() + 2 * LessonRecordSize);
    WriteFile(bytes);

    EXPECT_EQ(Outcome([&] { ScheduleFile().Load(book_); }), InOutText::InvalidFloatingPointOperation);
    ExpectDistinctRows(book_, 2);
    EXPECT_EQ(book_.PickerValue(5), PickerDate);  // row 3 not applied, not even its finite field
    EXPECT_EQ(book_.PickerValue(6), PickerDate);
    EXPECT_FALSE(book_.IsChecked(3));
  }
}

TEST_F(ScheduleFileTest, PaddingOfTheLastRecordReadGoesIntoEverySavedRecord) {
  // Record i carries padding bytes of value i. A short last record still leaves the
  // bytes it has in the buffer: here 20 bytes, so padding bytes 17..19 come from it.
  Bytes shortFile;
  for (int i = 1; i <= 5; ++i) {
    // The fifth record gets 0xEE instead of 5, which cannot be mistaken for what record 4 left in
    // the buffer.
    const Bytes record = DistinctRecord(i, i == 5 ? 0xEE : static_cast<std::uint8_t>(i));
    shortFile.insert(shortFile.end(), record.begin(), record.end());
  }
  // 4 * 24 + 20 = 116 bytes. The last read overwrites buffer bytes 0 to 19, and bytes 20 to 23
  // still hold the 4s of record 4.
  shortFile.resize(4 * LessonRecordSize + 20);
  Bytes fullFile;
  for (int i = 1; i <= RowCount; ++i) {
    const Bytes record = DistinctRecord(i, static_cast<std::uint8_t>(i));
    fullFile.insert(fullFile.end(), record.begin(), record.end());
  }
  struct Case {
    const char* name;
    Bytes file;
    Bytes padding;
  };
  // Bytes(7, RowCount) with parentheses means seven bytes of value 126, the padding of the last
  // record; braces would make a list of two bytes.
  for (const Case& c : {Case{"complete file", fullFile, Bytes(7, RowCount)},
                        Case{"short last record", shortFile, {0xEE, 0xEE, 0xEE, 4, 4, 4, 4}}}) {
    SCOPED_TRACE(c.name);
    book_.Reset();
    WriteFile(c.file);
    ScheduleFile file;
    // The short file makes this load fail as intended. The result is ignored because the test is
    // about the buffer the failed load leaves for the save.
    Outcome([&] { file.Load(book_); });
    file.Save(book_);
    const Bytes saved = ReadFile();
    ASSERT_GE(saved.size(), FileSize);
    for (int i = 1; i <= RowCount; ++i) {
      // Record i ends at 24 * i, so its padding starts seven bytes earlier: bytes 17 to 23 for
      // record 1.
      ASSERT_EQ(Slice(saved, LessonRecordSize * i - 7, 7), c.padding) << "record " << i;
    }
  }
}

TEST_F(ScheduleFileTest, FileDeletedDuringTheRunIsNotFoundOnSaveAndStaysMissing) {
  ASSERT_TRUE(file_.CreateIfMissing(book_));
  file_.Load(book_);
  fs::remove(ScheduleFileName);

  book_.SetChecked(7, true);
  // Save opens an existing file and does not create one, so a file deleted during the run is
  // reported rather than quietly replaced.
  EXPECT_EQ(Outcome([&] { file_.Save(book_); }), InOutText::FileNotFound);
  EXPECT_FALSE(fs::exists(ScheduleFileName));
}

TEST_F(ScheduleFileTest, DirectoryOfThatNameIsNoFileAndCannotBeOpened) {
  fs::create_directory(ScheduleFileName);
  const BookState design = StateOf(book_);
  // A directory does not count as an existing timetable, so the create goes ahead and is refused.
  // The FIFO in the next test does count as present, and there the call returns false.
  EXPECT_EQ(Outcome([&] { file_.CreateIfMissing(book_); }), InOutText::FileAccessDenied);
  EXPECT_EQ(Outcome([&] { file_.Load(book_); }), InOutText::FileAccessDenied);
  EXPECT_EQ(Outcome([&] { file_.Save(book_); }), InOutText::FileAccessDenied);
  EXPECT_EQ(StateOf(book_), design);
  EXPECT_TRUE(fs::is_directory(ScheduleFileName));
}

// A FIFO by the file's name would block the load's first read forever, and a
// device node would take the records elsewhere: both are refused at once.
TEST_F(ScheduleFileTest, FifoOrDeviceOfThatNameIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(ScheduleFileName, 0600), 0);
  const BookState design = StateOf(book_);
  EXPECT_FALSE(file_.CreateIfMissing(book_));
  EXPECT_EQ(Outcome([&] { file_.Load(book_); }), InOutText::FileAccessDenied);
  EXPECT_EQ(Outcome([&] { file_.Save(book_); }), InOutText::FileAccessDenied);
  EXPECT_EQ(StateOf(book_), design);

  ScheduleFile device("/dev/null");
  // Reading /dev/null gives end of file at once, so without the check on the file type this would
  // report a read beyond the end instead.
  EXPECT_EQ(Outcome([&] { device.Load(book_); }), InOutText::FileAccessDenied);
}

TEST_F(ScheduleFileTest, OverlongNameIsAnInvalidFilename) {
  // The name has 304 characters, beyond the 255 bytes that common Linux file systems allow for one
  // name.
  ScheduleFile file(std::string(300, 'x') + ".dat");
  EXPECT_EQ(Outcome([&] { file.CreateIfMissing(book_); }), InOutText::InvalidFilename);
  EXPECT_EQ(Outcome([&] { file.Load(book_); }), InOutText::InvalidFilename);
}

// A timetable copied in by another user (sudo cp) or kept read-only: the bells
// ring from it, and only the save button is refused. A file this user may not
// even read is refused at its open.
TEST_F(ScheduleFileTest, ReadOnlyFileLoadsAndOnlyItsSaveIsDenied) {
  WriteFile(DistinctFile(RowCount));
  fs::permissions(dir_, fs::perms::all);  // the directory is not what denies access
  // A control file beside the timetable: if the child can open it, a later refusal comes from the
  // timetable's own permissions and not from the directory.
  std::ofstream(dir_ / "writable").put('x');
  fs::permissions(dir_ / "writable", fs::perms::all);
  // The expected state is loaded here, while the file still has its normal permissions.
  MemoryBook loaded;
  ScheduleFile().Load(loaded);
  const BookState design = StateOf(book_);

  struct Case {
    const char* name;
    fs::perms perms;
    const char* outcome;
  };
  const auto r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const Case& c : {Case{"read-only", r, "ok|File access denied|rows loaded"},
                        Case{"unreadable", fs::perms::owner_read, "File access denied|File access denied|untouched"}}) {
    SCOPED_TRACE(c.name);
    fs::permissions(ScheduleFileName, c.perms);
    // In the child the group is changed before the user, because giving up root also gives up the
    // right to change the group.
    const std::string outcome = InChild([&]() -> std::string {
      // Root may read and write any file; take an ordinary identity first.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        return "skip: cannot leave the root identity";
      }
      const int control = ::open("writable", O_RDWR);
      if (control < 0) return "skip: the test directory is not reachable by uid 65534";
      ::close(control);

      const std::string load = Outcome([&] { file_.Load(book_); });
      const std::string save = Outcome([&] { file_.Save(book_); });
      // Taken after both calls, so it also shows that a refused save leaves the loaded rows alone.
      // The parent's book_ stays in its design state for the next case.
      const BookState state = StateOf(book_);
      return load + "|" + save + "|" +
             (state == StateOf(loaded) ? "rows loaded" : state == design ? "untouched" : "book changed");
    });
    // The child cannot skip the test for the parent, so it sends the reason as text; substr(6)
    // removes the "skip: " prefix.
    if (outcome.starts_with("skip: ")) GTEST_SKIP() << outcome.substr(6);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(ReadFile(), DistinctFile(RowCount));
  }
}

// What start-up tells the caretaker of a file it could not get whole: the file
// from the root, what is wrong, what to do, and which rows were not loaded.
TEST_F(ScheduleFileTest, FaultTextNamesTheFileTheCauseAndTheRowsNotLoaded) {
  const std::string path = (fs::current_path() / ScheduleFileName).string();
  const std::string refill =
      "восстановите файл из копии или заполните расписание в окне, нажмите «Сохранить настройки» и «Автоматический режим»";
  const std::string fill = " - эти строки выключены, заполните их в окне и нажмите «Сохранить настройки»";
  Bytes nanAt84 = DistinctFile(RowCount);
  const Bytes bad = Record(std::numeric_limits<double>::quiet_NaN(), 0.5, 1);
  // Offset 83 * 24 is row 84. With 18 rows a sheet, four sheets end at row 72, so row 84 is lesson
  // 12 of the fifth sheet, Friday, as the expected text says.
  std::copy(bad.begin(), bad.end(), nanAt84.begin() + 83 * LessonRecordSize);
  struct Case {
    const char* name;
    Bytes file;
    std::string text;
  };
  // With no row loaded the text says the file is unreadable and advises restoring it. With some
  // loaded it lists the gaps: the rest of the sheet where loading stopped, then the following
  // sheets by name alone.
  const Case cases[] = {
      {"empty", {}, "расписание " + path + " не читается: файл пуст; " + refill},
      {"less than a record", Slice(DistinctFile(1), 0, 23),
       "расписание " + path + " не читается: в файле 23 байт вместо 3024; " + refill},
      {"100 bytes", Slice(DistinctFile(RowCount), 0, 100),
       "расписание " + path + " загружено не целиком: в файле 100 байт вместо 3024; не загружены: " +
           "Понедельник, уроки 5–18; Вторник; Среда; Четверг; Пятница; Суббота; Произвольный" + fill},
      {"2000 bytes", Slice(DistinctFile(RowCount), 0, 2000),
       "расписание " + path + " загружено не целиком: в файле 2000 байт вместо 3024; не загружены: " +
           "Пятница, уроки 12–18; Суббота; Произвольный" + fill},
      {"all but the last row of Monday", DistinctFile(17),
       "расписание " + path + " загружено не целиком: в файле 408 байт вместо 3024; не загружены: " +
           "Понедельник, урок 18; Вторник; Среда; Четверг; Пятница; Суббота; Произвольный" + fill},
      {"not a number in row 84", nanAt84,
       "расписание " + path + " загружено не целиком: в строке 84 время - не число; не загружены: " +
           "Пятница, уроки 12–18; Суббота; Произвольный" + fill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.file);
    ScheduleFile file;
    try {
      file.Load(book_);
      ADD_FAILURE() << "loaded";
    } catch (const InOutError& error) {
      // The row count is read after the failed load, which leaves it at the number of rows
      // applied. It decides between the two forms of the text.
      EXPECT_EQ(TimetableFaultText(ScheduleFileName, error, TimetableStep::Load, file.RowsLoaded()), c.text);
    }
  }

  fs::remove(ScheduleFileName);
  fs::create_directory(ScheduleFileName);
  try {
    file_.Load(book_);
    ADD_FAILURE() << "loaded";
  } catch (const InOutError& error) {
    EXPECT_EQ(TimetableFaultText(ScheduleFileName, error, TimetableStep::Load, 0),
              "расписание " + path + " не читается: это папка, а не файл; уберите его из папки и "
              "запустите Тилору снова: она создаст новый файл");
  }
  // These errors are built from errno values, because a denied create or a failing disk is hard to
  // bring about in a test. The system's own wording appears in brackets.
  EXPECT_EQ(TimetableFaultText(ScheduleFileName, InOutErrorFromErrno(EACCES, FileStep::Create),
                               TimetableStep::Create, 0),
            "расписание " + path + " не создаётся: нет доступа (Permission denied); разрешите этому "
            "пользователю запись в папку или положите туда готовый файл, затем запустите Тилору снова");
  EXPECT_EQ(TimetableFaultText(ScheduleFileName, InOutErrorFromErrno(EIO, FileStep::Read), TimetableStep::Load, 0),
            "расписание " + path + " не читается: ошибка ввода-вывода (Input/output error); "
            "проверьте файл и диск, затем запустите Тилору снова");
}

TEST_F(ScheduleFileTest, TooManyOpenFilesEndsEveryOperationAtItsOpen) {
  WriteFile(DistinctFile(RowCount));
  const std::string outcome = InChild([this] {
    // The lowest free descriptor becomes the limit, so the next open has no room.
    const int next = ::open("/dev/null", O_RDONLY);
    ::close(next);
    // The limit is one above the highest descriptor allowed: with next at 5, just 0 to 4 may be
    // opened. Descriptors already open keep working, so the pipe can still carry the result.
    const rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
    // The create uses a name that does not exist, since with the existing timetable it would
    // return before opening anything.
    return Outcome([&] { file_.Load(book_); }) + "|" + Outcome([&] { file_.Save(book_); }) + "|" +
           Outcome([&] { ScheduleFile("other.dat").CreateIfMissing(book_); });
  });
  EXPECT_EQ(outcome, "Too many open files|Too many open files|Too many open files");
}

TEST_F(ScheduleFileTest, DiskFullLeavesEarlierRecordsWrittenAndTheBookUntouched) {
  const Bytes old = Repeat(FirstRunRecord, RowCount);
  WriteFile(old);
  for (int n = 1; n <= RowCount; ++n) book_.SetRow(n, 0.25, 0.5, true);

  // The file may grow to 100 bytes only: records 1..4 fit, record 5 gets 4 bytes.
  const std::string outcome = InChild([this] {
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
    // Compared inside the child, because the parent's book is a separate copy and would look
    // unchanged in either case.
    const BookState before = StateOf(book_);
    const std::string save = Outcome([&] { file_.Save(book_); });
    return save + (StateOf(book_) == before ? "" : "|book changed");
  });
  EXPECT_EQ(outcome, InOutText::DiskFull);

  const Bytes after = ReadFile();
  // The limit stops writes beyond byte 100 but does not shrink the file, so the size stays at 3024
  // and the old records remain after the break.
  ASSERT_EQ(after.size(), FileSize);
  const Bytes row = Record(39715.25, 39715.5, 1);
  EXPECT_EQ(Slice(after, 0, 96), Repeat(row, 4));
  // Record 5 is torn: its first 4 bytes are new and the rest old. A failed save does not roll back
  // what it has written.
  EXPECT_EQ(Slice(after, 96, 4), Slice(row, 0, 4));
  EXPECT_EQ(Slice(after, 100, FileSize - 100), Slice(old, 100, FileSize - 100));
}

TEST(InOutErrorTest, SystemErrorsMapToTheTextsOfTheirStep) {
  struct Case {
    int error;
    FileStep step;
    const char* text;
  };
  // The step matters as well as the error: a used-up quota while writing is a full disk, but
  // ENOSPC on close keeps its plain number. The numbers in the texts are Linux errno values.
  for (const Case& c : {Case{ENOENT, FileStep::Open, "File not found"},
                        Case{ENOTDIR, FileStep::Create, "File not found"},
                        Case{ENAMETOOLONG, FileStep::Open, "Invalid filename"},
                        Case{EINVAL, FileStep::Read, "I/O error 22"},
                        Case{ENFILE, FileStep::Open, "Too many open files"},
                        Case{EROFS, FileStep::Write, "File access denied"},
                        Case{EPERM, FileStep::Create, "File access denied"},
                        Case{EDQUOT, FileStep::Write, "Disk full"},
                        Case{ENOSPC, FileStep::Close, "I/O error 28"},
                        Case{EIO, FileStep::Read, "I/O error 5"},
                        Case{ETXTBSY, FileStep::Open, "I/O error 26"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(InOutErrorFromErrno(c.error, c.step).what(), c.text);
  }
}

}  // namespace
}  // namespace tilora::schedule
