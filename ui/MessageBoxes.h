#pragma once

#include <cstdint>
#include <string>

namespace tilora::ui {

// The modal message boxes the window shows: the driver error box at start-up and
// the standard error box for an error that escapes a handler. Tests record the
// boxes instead of blocking on them.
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
};

// QMessageBox, application-modal, without a parent window (during start-up the
// main window is not on screen yet).
class QtMessageBoxes final : public MessageBoxes {
 public:
  void Show(const std::string& text, const std::string& caption, Icon icon) override;
};

}  // namespace tilora::ui
