// Kalendar.txt on disk: read, replaced only over what was read, never half written.
#include "schedule/CalendarFile.h"

#include "schedule/Calendar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tilora::schedule {
namespace {

namespace fs = std::filesystem;

// Runs CalendarFile against a real file in a temporary directory made afresh for each test. Write
// and Contents go straight to the disk, so a test can play another program editing the file and
// compare exact bytes. CalendarFile::Replace takes the text last read and then the new text, and
// throws InOutError when the file no longer holds the former. Counting the directory's entries
// shows whether a write left a second file behind.
class CalendarFileTest : public ::testing::Test {
 protected:
  CalendarFileTest() {
    // mkdtemp fills in the six X's in place, so it needs a writable string, which must live until
    // the returned pointer is copied into directory_.
    std::string pattern = (fs::temp_directory_path() / "tilora-calendar-XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
  }
  ~CalendarFileTest() override {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  std::string Path() const { return (directory_ / "Kalendar.txt").string(); }
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // next call reads them.
  void Write(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
  std::string Contents() const {
    std::ifstream in(Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t FilesInDirectory() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()));
  }

  fs::path directory_;
};

TEST_F(CalendarFileTest, MissingFileIsAnEmptyCalendarAndReplaceCreatesIt) {
  const CalendarFile file(Path());
  EXPECT_EQ(file.ReadText(), "");
  EXPECT_FALSE(fs::exists(Path()));  // reading creates nothing

  // An empty expected text matches a missing file, which is how the first save creates it.
  file.Replace("", "2026-12-14 тихо\n");
  EXPECT_EQ(file.ReadText(), "2026-12-14 тихо\n");
  // Replacing with nothing leaves an empty file rather than deleting it, hence the count of 1
  // below.
  file.Replace("2026-12-14 тихо\n", "");
  EXPECT_EQ(Contents(), "");
  EXPECT_EQ(FilesInDirectory(), 1u);  // no temporary file left beside it
}

TEST_F(CalendarFileTest, FileChangedSinceItWasReadIsNotOverwritten) {
  Write("2026-12-14 тихо\n");
  const CalendarFile file(Path());
  const std::string before = file.ReadText();
  Write("2026-12-14 тихо\n2026-12-15 тихо # added by hand meanwhile\n");
  try {
    file.Replace(before, "");
    FAIL() << "replaced a file changed meanwhile";
  } catch (const InOutError& error) {
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(std::string(error.what()).rfind(Path() + " изменён другой программой", 0), 0u) << error.what();
  }
  EXPECT_EQ(Contents(), "2026-12-14 тихо\n2026-12-15 тихо # added by hand meanwhile\n");
  EXPECT_EQ(FilesInDirectory(), 1u);
}

TEST_F(CalendarFileTest, KeepsItsPermissionBits) {
  Write("");
  // chmod sets the bits regardless of the umask.
  ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
  CalendarFile(Path()).Replace("", "2026-12-14 тихо\n");
  struct stat status {};
  ASSERT_EQ(::stat(Path().c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Something by the file's name that is no regular file: refused at once, never
// waited on, never replaced.
TEST_F(CalendarFileTest, UnreadableFileIsAnErrorNamingIt) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    // The second round needs the name free, as mkfifo fails on an existing directory.
    fs::remove_all(Path());
    // Opening a FIFO for plain reading blocks until a writer comes, so a careless read would hang
    // here.
    ASSERT_EQ(fifo ? ::mkfifo(Path().c_str(), 0600) : ::mkdir(Path().c_str(), 0700), 0);
    const CalendarFile file(Path());
    try {
      file.ReadText();
      FAIL() << "read it";
    } catch (const InOutError& error) {
      EXPECT_EQ(std::string(error.what()), Path() + ": File access denied");
    }
    EXPECT_THROW(file.Replace("", "2026-12-14 тихо\n"), InOutError);
    EXPECT_EQ(fs::is_fifo(Path()), fifo);
    EXPECT_EQ(fs::is_directory(Path()), !fifo);
  }
}

// A file edited on two systems: read, one line changed, one added, written back.
// The bytes on disk: every other line with the end it had, the two new ones with the
// end most lines have.
TEST_F(CalendarFileTest, MixedLineEndsSurviveAnEdit) {
  // Four lines end in CRLF and two in LF, so the written lines take CRLF.
  const std::string before =
      "\xEF\xBB\xBF# календарь школы\r\n"
      "2026-12-28..2027-01-08 тихо # зимние каникулы\n"
      "2027-02-23 тихо\r\n"
      "2027-03-30 тихо\r\n"
      "\n"
      "2027-02-31 тихо\r\n";
  Write(before);
  const CalendarFile file(Path());
  const std::string read = file.ReadText();
  Calendar calendar = Calendar::Parse(read);
  const Day day = DayOf(ToDateTime({2027, 3, 30}));
  // Lines count from 0 with the heading as 0, so 3 is 30 March; sheet 0 is «Понедельник».
  calendar.Replace(3, {day, day, false, 0, "отработка"});
  calendar.Add({day + 1, day + 1, true, 0, {}});
  file.Replace(read, calendar.Text());
  EXPECT_EQ(Contents(),
            "\xEF\xBB\xBF# календарь школы\r\n"
            "2026-12-28..2027-01-08 тихо # зимние каникулы\n"
            "2027-02-23 тихо\r\n"
            "2027-03-30 лист Понедельник # отработка\r\n"
            "\n"
            "2027-02-31 тихо\r\n"
            "2027-03-31 тихо\r\n");
}

}  // namespace
}  // namespace tilora::schedule
