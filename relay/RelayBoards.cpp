/*
 * Finds relay hardware through sysfs and the GPIO calls, and describes it to the operator.
 * NumberedEntries supplies candidates in numeric order, and the Find functions keep those whose
 * uevent id or driver link matches. ListRelayBoards then joins HID nodes, CH340 ttys and GPIO
 * lines, in that order. A usable entry ends with the --relay option that selects it, while one
 * that cannot be opened still gets a line with the reason.
 */
#include "relay/RelayBoards.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "relay/DeviceCalls.h"
#include "relay/GpioRelay.h"
#include "relay/HidRelay.h"
#include "text/SystemErrorText.h"

namespace tilora::relay {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::vector<std::string> NumberedEntries(const fs::path& folder, const std::string& prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code error;
  // With the error_code overload a missing folder gives an end iterator, so the result is empty
  // and nothing is thrown for it.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // At least one digit is required because all_of accepts an empty string and std::stoul throws
    // on one. At most six are allowed, which keeps std::stoul from overflowing: "hidraw1234567" is
    // skipped.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6) continue;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.emplace_back(std::stoul(digits), name);
  }
  // Pairs compare by number first, so hidraw2 comes before hidraw10; sorting the names as text
  // would reverse them.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (const auto& [number, name] : found) names.push_back(name);
  return names;
}

namespace {

// Vendor and product from a HID uevent's "HID_ID=0003:000016C0:000005DF" line.
bool HidId(const fs::path& uevent, unsigned& vendor, unsigned& product) {
  std::ifstream file(uevent);
  std::string line;
  while (std::getline(file, line)) {
    unsigned bus = 0;
    // %x accepts the leading zeros, so 000016C0 reads as 0x16C0. All three fields must match;
    // `vendor` and `product` mean something only when true is returned.
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3) return true;
  }
  return false;
}

// Typed into a shell as it is, and read by the --relay parser as one part.
bool PlainWord(const std::string& text) {
  // The parameter is unsigned char because std::isalnum is undefined for negative values, which
  // the bytes of a UTF-8 label can be as plain char. A colon is refused since it separates the
  // parts of the option.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

}  // namespace

std::vector<std::string> FindHidRelayNodes(const std::string& sysDir) {
  std::vector<std::string> nodes;
  const fs::path folder = fs::path(sysDir) / "class" / "hidraw";
  for (const std::string& name : NumberedEntries(folder, "hidraw")) {
    unsigned vendor = 0, product = 0;
    if (HidId(folder / name / "device" / "uevent", vendor, product) && vendor == HidRelayVendor &&
        product == HidRelayProduct)
      nodes.push_back("/dev/" + name);
  }
  return nodes;
}

std::string HidDeviceOf(const std::string& sysDir, const std::string& node) {
  std::error_code error;
  // canonical follows every link and needs the target to exist, so a board unplugged meanwhile
  // sets `error` and yields the empty string.
  const fs::path device =
      fs::canonical(fs::path(sysDir) / "class" / "hidraw" / fs::path(node).filename() / "device", error);
  return error ? std::string() : device.string();
}

std::vector<std::string> FindCh340Ttys(const std::string& sysDir) {
  std::vector<std::string> ttys;
  const fs::path folder = fs::path(sysDir) / "class" / "tty";
  for (const std::string& name : NumberedEntries(folder, "ttyUSB")) {
    std::error_code error;
    // Reads the link's own text without resolving it. Only the last component counts: a target
    // ending in "drivers/ch341-uart" matches whatever path leads there.
    const fs::path driver = fs::read_symlink(folder / name / "device" / "driver", error);
    if (!error && driver.filename() == "ch341-uart") ttys.push_back("/dev/" + name);
  }
  return ttys;
}

std::vector<std::string> ListGpioLines(GpioCalls& gpio) {
  struct Chip {
    std::string path;
    int error = 0;
    GpioChipInfo info;
  };
  // Two passes are needed: whether a label or line name is unique is known only after every chip
  // has been read. Chips that fail to read are kept for the listing but add nothing to the counts.
  std::vector<Chip> chips;
  std::map<std::string, int> labels, names;  // how many chips, lines carry each
  for (const std::string& path : gpio.Chips()) {
    Chip& chip = chips.emplace_back(Chip{path, 0, {}});
    chip.error = gpio.ReadChip(path, true, chip.info);
    if (chip.error != 0) continue;
    ++labels[chip.info.label];
    for (const GpioLineInfo& line : chip.info.lines) ++names[line.name];
  }
  std::vector<std::string> lines;
  for (const Chip& chip : chips) {
    const std::string name = GpioChipName(chip.path);
    if (chip.error != 0) {
      lines.push_back(name + ": " + (chip.error == EACCES || chip.error == EPERM
                                         ? "нет доступа (нужны права на " + chip.path + ", например группа gpio)"
                                         : "не открывается: " + text::SystemErrorText(chip.error)));
      continue;
    }
    const std::string& label = chip.info.label;
    const std::string head = name + " «" + label + "»";
    if (chip.info.lines.empty()) lines.push_back(head + ": линий нет");
    // The label stays when chips are numbered anew (another adapter plugged in first).
    const bool byLabel = PlainWord(label) && labels[label] == 1 && !label.starts_with("gpiochip");
    for (unsigned offset = 0; offset < chip.info.lines.size(); ++offset) {
      const GpioLineInfo& line = chip.info.lines[offset];
      std::string text = head + ", линия " + std::to_string(offset);
      if (!line.name.empty()) text += " «" + line.name + "»";
      if (line.used) text += ", занята" + (line.consumer.empty() ? std::string() : " («" + line.consumer + "»)");
      text += ": --relay gpio:";
      if (PlainWord(line.name) && names[line.name] == 1 && line.name != "low")
        text += line.name;
      else
        text += (byLabel ? label : name) + ":" + std::to_string(offset);
      lines.push_back(text);
    }
  }
  return lines;
}

std::vector<std::string> ListRelayBoards(DeviceCalls& calls, GpioCalls& gpio, const std::string& sysDir) {
  std::vector<std::string> lines;
  for (const std::string& node : FindHidRelayNodes(sysDir)) {
    const int fd = calls.Open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      // errno is copied first, since building the strings below may change it.
      const int error = errno;
      lines.push_back(node + ": USB-реле 16c0:05df, " +
                      (error == EACCES || error == EPERM ? "нет доступа (нужно правило udev из пакета)"
                                                         : "не открывается: " + text::SystemErrorText(error)));
      continue;
    }
    std::string product;
    int count = 0;
    HidRelayState state;
    RelayFailure failure;
    if (ReadHidRelay(calls, fd, node, product, count, state, failure))
      lines.push_back(node + ": " + product + ", серийный номер «" + state.serial + "», --relay hid:" + node);
    else
      lines.push_back(failure.text);
    // Reached after success and failure alike, because ReadHidRelay leaves the descriptor to its
    // caller.
    calls.Close(fd);
  }
  for (const std::string& tty : FindCh340Ttys(sysDir)) {
    // access checks permission, by the real user id, without opening the port. Opening a tty on
    // Linux raises DTR and RTS, which would switch a relay wired to one of those lines. Nothing is
    // asked of the device, so the board type stays a question in the text.
    lines.push_back(tty + ": CH340 (реле LCUS?), " +
                    (::access(tty.c_str(), R_OK | W_OK) == 0 ? "--relay lcus:" + tty
                                                               : "нет доступа (нужна группа dialout)"));
  }
  for (std::string& line : ListGpioLines(gpio)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> ListRelayBoards() {
  SystemDeviceCalls calls;
  LibgpiodCalls gpio;
  return ListRelayBoards(calls, gpio, "/sys");
}

}  // namespace tilora::relay
