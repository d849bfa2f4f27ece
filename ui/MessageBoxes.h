#pragma once

#include <cstdint>
#include <string>

namespace tilora::ui {

// The modal message boxes the window shows: the driver error box at start-up, the
// timetable's error box, and the standard error box for an error that escapes a
// handler. Tests record the boxes instead of blocking on them.
class MessageBoxes {
 public:
  enum class Icon { None, Warning, Critical };

  virtual ~MessageBoxes() = default;
  // Shows a box with one OK button and returns when the operator has closed it.
  virtual void Show(const std::string& text, const std::string& caption, Icon icon) = 0;
  // The start-up box of a port connection that could not be made: `text` with the
  // caption "ERROR", no icon. `code` is the platform's error code the text ends
  // with, for a teller that says it another way when no one is there to close a box.
  virtual void ShowPortError(const std::string& text, std::uint32_t /*code*/) { Show(text, "ERROR", Icon::None); }
  // The start-up box of a timetable that could not be had whole: `text` is the
  // standard error box's text, with its full stop. `fault` says in the caretaker's
  // words which file, what is wrong, which rows are missing and what to do;
  // `unreadable`: not one row was loaded, so no bell rings. For a teller that
  // says it beside the box, or instead of it when no one is there to close one.
  virtual void ShowTimetableError(const std::string& text, const std::string& /*fault*/, bool /*unreadable*/) {
    Show(text, "Тилора", Icon::Critical);
  }
};

// QMessageBox, application-modal, without a parent window (during start-up the
// main window is not on screen yet).
class QtMessageBoxes final : public MessageBoxes {
 public:
  void Show(const std::string& text, const std::string& caption, Icon icon) override;
};

}  // namespace tilora::ui
