#pragma once

#include <string>

#include "lpt/LptPortConnection.h"
#include "line/PortCodes.h"

namespace tilora::lpt {

// What the port list needs of the window's port box: an editable list whose
// selected entry is the port choice (a text typed into it counts only once it is
// finished and names a listed port). The main window implements it over its combo
// box.
class PortBox {
 public:
  virtual ~PortBox() = default;
  // Removes every entry.
  virtual void Clear() = 0;
  // Sets the editable text, whether or not it is an entry.
  virtual void SetText(const std::string& text) = 0;
  // Appends an entry at the end.
  virtual void AddItem(const std::string& label) = 0;
  virtual int Count() const = 0;
  // Selects entry 0, which makes its label the text.
  virtual void SelectFirst() = 0;
};

// The port's label: "$3BC", "$378" or "$278" (every code other than the first
// two names the port at 0x278).
std::string PortLabel(PortCode port);

// Rebuilds the box from fresh probes: empties list and text, probes 3BC, 378 and
// 278 in that order (each whatever the others found) and lists those that
// answer, then selects the first entry if there is one. The flags the
// connection recorded at construction are not consulted.
void FillPortList(TLptPortConnection& connection, PortBox& box);

// The port a label names: exactly "$3BC" or "$378" (case and blanks count) select
// those ports; any other text, the empty text included, names the port at 0x278.
// The window gives it the label of the box's selected entry, or the empty text
// when nothing is listed.
PortCode SelectedPortCode(const std::string& text);

}  // namespace tilora::lpt
