/*
 * Implements the relays for Windows on top of the WinDeviceCalls interface: USB HID boards, serial
 * boards and modem lines, and a gpio relay that refuses to open. MakeWinRelay picks one from a
 * RelaySpec, and ListWinRelayBoards opens each matching HID board in turn to describe it. Win32
 * error codes are turned into errno values, the form RelayFailure also carries on Linux.
 * WinCallFailed reads the last error, so it must run straight after the failed call and before any
 * Close.
 */
#include "relay/WinRelays.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace tilora::relay {
namespace {

// Win32 codes written as numbers, because the Windows headers are not included here.
constexpr std::uint32_t ErrorAccessDenied = 5;
constexpr std::uint32_t ErrorSharingViolation = 32;

class WinHidDevices final : public HidDevices {
 public:
  // Keeps a reference, so `calls` must outlive this object. One handle is held at a time: Open
  // overwrites handle_, so an open device has to be closed first.
  explicit WinHidDevices(WinDeviceCalls& calls) : calls_(calls) {}
  ~WinHidDevices() override { Close(); }

  // Windows numbers nothing anew when a board comes back on the same USB
  // port, so the path alone tells the device: one that goes is forgotten at
  // the first look that misses it.
  std::vector<Node> Find() override {
    std::vector<Node> nodes;
    for (const std::string& path : calls_.HidPaths()) {
      std::string lower = path;
      // Lower case is for the comparison only, as the case of the ids in a path may vary; the node
      // keeps the path as Windows gave it.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.find("vid_16c0&pid_05df") != std::string::npos) nodes.push_back({path, path});
    }
    return nodes;
  }

  HidOpen Open(const std::string& node, std::string& name, RelayFailure& failure) override {
    handle_ = calls_.Open(node);
    if (handle_ == NoHandle) {
      failure = WinCallFailed(calls_, node, "CreateFile");
      // Another program has it open for itself: a sharing violation.
      return failure.error == EBUSY ? HidOpen::Held : HidOpen::Failed;
    }
    const HidOpen opened = ReadIdAndName(node, name, failure);
    // Only Opened leaves the handle open. The failure text is complete by now, so closing cannot
    // disturb the error code it was made from.
    if (opened != HidOpen::Opened) Close();
    return opened;
  }

  bool ReadState(const std::string& node, HidRelayState& state, RelayFailure& failure) override {
    HidFeature report{};  // report number 0, then the report
    if (!calls_.GetFeature(handle_, report)) {
      failure = WinCallFailed(calls_, node, "HidD_GetFeature");
      return false;
    }
    state = HidStateOf(report);
    return true;
  }

  // Returns no reason, since building the text could throw inside a noexcept method. The caller
  // gets it from SendFailed, before any other call replaces the last error.
  bool Send(const HidFeature& report) noexcept override { return calls_.SetFeature(handle_, report); }

  RelayFailure SendFailed(const std::string& node) override {
    return WinCallFailed(calls_, node, "HidD_SetFeature");
  }

  bool Check(const std::string& node, RelayFailure& failure) override {
    unsigned vendor = 0, product = 0;
    // Reading the attributes shows that the device still answers without touching the relays; the
    // ids themselves are dropped.
    if (calls_.HidIds(handle_, vendor, product)) return true;
    failure = WinCallFailed(calls_, node, "HidD_GetAttributes");
    return false;
  }

  void Close() override {
    if (handle_ == NoHandle) return;
    calls_.Close(handle_);
    handle_ = NoHandle;
  }

 private:
  // The USB id, and the name as Linux composes it ("maker product"), so that
  // a board's identity reads the same on both systems.
  HidOpen ReadIdAndName(const std::string& node, std::string& name, RelayFailure& failure) {
    unsigned vendor = 0, productId = 0;
    if (!calls_.HidIds(handle_, vendor, productId)) {
      failure = WinCallFailed(calls_, node, "HidD_GetAttributes");
      return HidOpen::Failed;
    }
    // The id is tested before any string is read, so a foreign device is turned away without being
    // asked for its name.
    if (!CheckHidRelayId(node, vendor, productId, failure)) return HidOpen::Foreign;
    if (!calls_.HidProduct(handle_, name)) {
      failure = WinCallFailed(calls_, node, "HidD_GetProductString");
      return HidOpen::Failed;
    }
    // A board without a maker's string fails this call: its name is the product's.
    if (std::string maker; calls_.HidMaker(handle_, maker) && !maker.empty()) name = maker + " " + name;
    return HidOpen::Opened;
  }

  WinDeviceCalls& calls_;
  WinHandle handle_ = NoHandle;
};

// A GPIO line asked of a Windows build.
class NoGpioRelay final : public Relay {
 public:
  // ParseRelaySpec already refuses gpio for Windows, so this answers a RelaySpec made in another
  // way. Open fails each time and gives the reason; the other methods have no device to act on.
  bool Open(RelayFailure& failure) override {
    failure = {ENODEV, "линии GPIO есть только в Linux"};
    return false;
  }
  bool Check(RelayFailure&) override { return false; }
  bool Switch(bool, RelayFailure&) override { return false; }
  bool EmergencyOff() noexcept override { return false; }
  void Close() override {}
  std::string Describe() const override { return "реле gpio"; }
};

}  // namespace

// Several codes share one errno value so that callers can test for a condition and not for each
// Win32 number. A code not listed becomes EIO.
int ErrnoFromWin32(std::uint32_t code) {
  switch (code) {
    case 0: return 0;
    case 2:
    case 3: return ENOENT;
    case ErrorAccessDenied: return EACCES;
    case ErrorSharingViolation: return EBUSY;
    case 1:
    case 50: return ENOTTY;  // ERROR_NOT_SUPPORTED: modem lines of a port that has none (Wine, a pty)
    case 6: return EBADF;
    case 87: return EINVAL;
    // The codes down to 1617 are the various ways a device reports that it has gone, and all give
    // ENODEV.
    case 21:  // ERROR_NOT_READY: a COM port whose far end has gone (Wine, a pty)
    case 22:  // ERROR_BAD_COMMAND: a USB serial port after its adapter was pulled
    case 433:  // ERROR_NO_SUCH_DEVICE
    case 995:  // ERROR_OPERATION_ABORTED
    case 1167:  // ERROR_DEVICE_NOT_CONNECTED
    case 1617: return ENODEV;  // ERROR_DEVICE_REMOVED
    default: return EIO;
  }
}

RelayFailure WinCallFailed(WinDeviceCalls& calls, const std::string& device, const char* step) {
  // Read first, because Message makes system calls of its own that may replace the code. With code
  // 5 from a write to COM5, the text is "\\.\COM5: WriteFile: ... (код 5)" and the error EACCES.
  const std::uint32_t code = calls.LastError();
  return {ErrnoFromWin32(code), device + ": " + step + ": " + calls.Message(code) + " (код " + std::to_string(code) + ")"};
}

std::unique_ptr<HidDevices> MakeWinHidDevices(WinDeviceCalls& calls) { return std::make_unique<WinHidDevices>(calls); }

WinSerialRelay::WinSerialRelay(Use use, std::string port, int channel, WinDeviceCalls& calls)
    : use_(use), port_(port.empty() ? "\\\\.\\COM1" : std::move(port)), channel_(channel), calls_(calls) {}

WinSerialRelay::~WinSerialRelay() { Close(); }

// The order matters: the port is opened, then set up for lcus, and only then sent the off command,
// which needs the right baud rate. If a later step fails, the port is closed again.
bool WinSerialRelay::Open(RelayFailure& failure) {
  handle_ = calls_.Open(port_);
  if (handle_ == NoHandle) {
    failure = WinCallFailed(calls_, port_, "CreateFile");
    // Windows refuses a COM port that another program holds this way.
    if (failure.error == EACCES) failure.text += ", порт занят другой программой?";
    return false;
  }
  // Only the lcus board receives bytes; for dtr and rts the port settings are left as they are.
  if (use_ == Use::Lcus && !calls_.SetSerial(handle_, LcusBaud)) {
    failure = WinCallFailed(calls_, port_, "SetCommState 9600 8N1");
    Close();
    return false;
  }
  // Puts the relay in a known state, as what it was before the open is unknown.
  if (!Switch(false, failure)) {
    Close();
    return false;
  }
  return true;
}

bool WinSerialRelay::Check(RelayFailure& failure) {
  if (calls_.PortThere(handle_)) return true;
  failure = WinCallFailed(calls_, port_, "ClearCommError");
  return false;
}

bool WinSerialRelay::Switch(bool on, RelayFailure& failure) {
  // The modem line uses send no data: on and off are a single EscapeCommFunction call, with
  // nothing to flush.
  if (use_ != Use::Lcus) {
    const bool dtr = use_ == Use::Dtr;
    const CommEscape function = on ? (dtr ? CommEscape::SetDtr : CommEscape::SetRts)
                                   : (dtr ? CommEscape::ClearDtr : CommEscape::ClearRts);
    if (calls_.Escape(handle_, function)) return true;
    failure = WinCallFailed(calls_, port_, "EscapeCommFunction");
    return false;
  }
  const std::array<std::uint8_t, 4> command = LcusCommand(channel_, on);
  if (!calls_.Write(handle_, command.data(), command.size())) {
    failure = WinCallFailed(calls_, port_, "WriteFile");
    return false;
  }
  // Success is reported only after the flush. If the flush fails, the board may already have
  // received the command.
  if (!calls_.Flush(handle_)) {
    failure = WinCallFailed(calls_, port_, "FlushFileBuffers");
    return false;
  }
  return true;
}

// Makes a single call, with no flush and no failure text. For lcus, true means that the port took
// the whole command, not that the board acted on it.
bool WinSerialRelay::EmergencyOff() noexcept {
  if (handle_ == NoHandle) return false;
  if (use_ == Use::Dtr) return calls_.Escape(handle_, CommEscape::ClearDtr);
  if (use_ == Use::Rts) return calls_.Escape(handle_, CommEscape::ClearRts);
  const std::array<std::uint8_t, 4> command = LcusCommand(channel_, false);
  return calls_.Write(handle_, command.data(), command.size());
}

// Switches nothing off, only releases the port. Calling it again does nothing, so the destructor
// may follow a failed Open.
void WinSerialRelay::Close() {
  if (handle_ == NoHandle) return;
  calls_.Close(handle_);
  handle_ = NoHandle;
}

std::string WinSerialRelay::Describe() const {
  if (use_ == Use::Lcus) return "реле lcus " + port_ + ", канал " + std::to_string(channel_);
  return std::string("реле ") + (use_ == Use::Dtr ? "dtr " : "rts ") + port_;
}

std::unique_ptr<Relay> MakeWinRelay(const RelaySpec& relay, WinDeviceCalls& calls) {
  using Use = WinSerialRelay::Use;
  switch (relay.kind) {
    case RelayKind::Hid: return std::make_unique<HidRelay>(relay.device, relay.channel, MakeWinHidDevices(calls));
    case RelayKind::Lcus: return std::make_unique<WinSerialRelay>(Use::Lcus, relay.device, relay.channel, calls);
    // The channel is passed on for dtr and rts too, but WinSerialRelay uses it for lcus only.
    case RelayKind::Dtr: return std::make_unique<WinSerialRelay>(Use::Dtr, relay.device, relay.channel, calls);
    case RelayKind::Rts: return std::make_unique<WinSerialRelay>(Use::Rts, relay.device, relay.channel, calls);
    case RelayKind::Gpio: return std::make_unique<NoGpioRelay>();
  }
  // Reached only with a value outside the enumeration, as each kind returns above.
  return nullptr;
}

std::vector<std::string> ListWinRelayBoards(WinDeviceCalls& calls) {
  std::vector<std::string> lines;
  WinHidDevices devices(calls);
  for (const HidDevices::Node& found : devices.Find()) {
    const std::string& node = found.path;
    std::string name, product;
    int count = 0;
    HidRelayState state;
    RelayFailure failure;
    // The steps stop at the first that fails, so `failure` describes that one.
    const bool read = devices.Open(node, name, failure) == HidOpen::Opened &&
                      CheckHidRelayName(node, name, product, count, failure) &&
                      devices.ReadState(node, state, failure);
    // Runs on both outcomes, so that the next Open starts without a handle. After a failed Open
    // there is nothing left to close and it does nothing.
    devices.Close();
    if (!read) {
      // A board that cannot be read, for instance one held by another program, still gets a line,
      // giving the reason.
      lines.push_back(failure.text);
      continue;
    }
    // The path holds '&', which a command line would take for its own.
    lines.push_back(node + ": " + product + ", серийный номер «" + state.serial + "», --relay \"hid:" + node + "\"");
  }
  return lines;
}

}  // namespace tilora::relay
