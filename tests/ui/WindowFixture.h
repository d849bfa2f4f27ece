#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>

#include "schedule/LessonRecord.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakePlatform.h"
#include "ui/MessageBoxes.h"
#include "ui/TForm1.h"

namespace tilora::ui::testing {

// A fresh empty directory that is the current one while it lives.
class TemporaryDirectory {
 public:
  TemporaryDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tilora-ui-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
  }
  ~TemporaryDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Records the boxes instead of showing them; `onShow` runs while a box is "open".
class RecordingBoxes final : public MessageBoxes {
 public:
  struct Box {
    std::string text, caption;
    Icon icon;
  };
  void Show(const std::string& text, const std::string& caption, Icon icon) override {
    shown.push_back({text, caption, icon});
    if (onShow) onShow();
  }
  // The caretaker's words beside the timetable's box, then the box.
  void ShowTimetableError(const std::string& text, const std::string& fault, bool unreadable) override {
    timetableFaults.push_back((unreadable ? "unreadable: " : "short: ") + fault);
    MessageBoxes::ShowTimetableError(text, fault, unreadable);
  }
  std::vector<Box> shown;
  std::vector<std::string> timetableFaults;
  std::function<void()> onShow;
};

inline std::vector<std::uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> RecordBytes(double start, double end, bool on) {
  schedule::LessonRecordBytes bytes{};
  schedule::EncodeLessonRecord({start, end, on}, bytes);
  return {bytes.begin(), bytes.end()};
}

// The file the program writes on its first start: 126 records of 39715.0, 39715.0, off.
inline std::vector<std::uint8_t> FirstRunBytes() {
  std::vector<std::uint8_t> file;
  for (int i = 0; i < schedule::RowCount; ++i) {
    const auto record = RecordBytes(schedule::PickerDate, schedule::PickerDate, false);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

// A control of the main window while it is being created (before the test holds it).
template <class W>
W* InForm1(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == "Form1") return window->findChild<W*>(name);
  return nullptr;
}

// The window over a fake platform whose driver device opens and whose port at 0x378
// answers, a clock standing at Monday 14 December 2026 08:00:00, recorded boxes and
// an empty current directory. Start() creates the window, and so runs FormCreate.
class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() {
    platform.deviceOpens = {{true}};
    platform.AddPresentPort(0x378);
    clock.Set(schedule::LocalDateTime{2026, 12, 14, 8, 0, 0, 0});
  }

  void Start() { form = std::make_unique<TForm1>(platform, clock, boxes); }

  template <class W>
  W* Find(const QString& name) const {
    return form->findChild<W*>(name);
  }

  TemporaryDirectory directory;
  fakes::FakePlatform platform;
  fakes::FakeClock clock;
  RecordingBoxes boxes;
  std::unique_ptr<TForm1> form;
};

}  // namespace tilora::ui::testing
