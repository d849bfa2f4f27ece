/*
 * Fills a port box from fresh probes and converts between port codes and their labels.
 */
#include "lpt/PortList.h"

namespace tilora::lpt {

std::string PortLabel(PortCode port) {
  switch (BaseAddress(static_cast<std::uint8_t>(port))) {
    case 0x3BC: return "$3BC";
    case 0x378: return "$378";
    default: return "$278";
  }
}

void FillPortList(TLptPortConnection& connection, PortBox& box) {
  box.Clear();
  box.SetText("");
  // ProbePort writes test patterns to the data register before restoring it, so each refill
  // touches the hardware.
  for (const PortCode port : {PortCode3BC, PortCode378, PortCode278})
    if (connection.ProbePort(port)) box.AddItem(PortLabel(port));
  if (box.Count() > 0) box.SelectFirst();
}

PortCode SelectedPortCode(const std::string& text) {
  if (text == "$3BC") return PortCode3BC;
  if (text == "$378") return PortCode378;
  return PortCode278;
}

}  // namespace tilora::lpt
