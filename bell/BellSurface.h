#pragma once

#include <string>

#include "bell/Timer.h"
#include "line/PortCodes.h"
#include "schedule/ScheduleBook.h"

namespace tilora::bell {

// The six buttons whose caption colour holds a selection: red (255, 0, 0) is
// selected, black is not. No other variable holds the modes.
enum class CaptionButton { BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6 };

// Controls the bell logic shows and hides.
enum class Element { Shape1, GroupBox1, GroupBox2, GroupBox3 };

// What the bell logic needs of the main window: the caption colours, the
// indicator and the groups, the clock label, the two timers, the port box and the
// schedule book. The window implements it with its controls; tests with plain state.
class BellSurface {
 public:
  virtual ~BellSurface() = default;

  virtual bool IsCaptionRed(CaptionButton button) const = 0;
  virtual void SetCaptionRed(CaptionButton button, bool red) = 0;

  virtual void SetShown(Element element, bool shown) = 0;
  virtual bool IsShown(Element element) const = 0;

  // The clock label StaticText156.
  virtual void SetClockCaption(const std::string& text) = 0;

  virtual Timer& Timer1() = 0;  // the 10 ms tick
  virtual Timer& Timer2() = 0;  // the 10 000 ms bell-off timer

  // The port code named by the port box's text at this moment.
  virtual lpt::PortCode SelectedPortCode() const = 0;

  virtual schedule::ScheduleBook& Book() = 0;

  // Whether the surface calls BellController::SurfaceChanged() whenever a
  // picker, a box, the front sheet, a caption colour or the calendar changes.
  // Then the tick copies today's rows only after such a change, at a new second
  // and at a new day, instead of on every tick.
  virtual bool TellsChanges() const { return false; }
};

}  // namespace tilora::bell
