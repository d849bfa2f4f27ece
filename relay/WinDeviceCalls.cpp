/*
 * Carries out the device operations with Win32, SetupAPI and HID library calls, converting handles
 * to integers and UTF-8 to UTF-16 on the way. The class keeps no state of its own: a failed call
 * leaves its code in the thread's last error, so LastError has to be asked before another call on
 * that thread replaces it. The functions at the end join these calls to the relay code that works
 * on the WinDeviceCalls interface.
 */
#include "relay/WinDeviceCalls.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <cwchar>

#include "relay/RelayBoards.h"
#include "relay/WinRelays.h"

namespace tilora::relay {
namespace {

HANDLE AsHandle(WinHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The first call has no output buffer and returns the length needed; the second fills the string.
// The length is passed explicitly, so no terminator is counted, and empty text gives an empty
// result.
std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Works in two passes like Wide. The last two arguments must be null for CP_UTF8, or the call
// fails.
std::string Utf8(const wchar_t* text, std::size_t length) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

const RelaySystem BuiltFor = RelaySystem::Windows;

WinHandle SystemWinDeviceCalls::Open(const std::string& path) {
  // Without FILE_FLAG_OVERLAPPED the handle is synchronous, which lets Write pass no OVERLAPPED
  // structure.
  const HANDLE handle = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? NoHandle : reinterpret_cast<WinHandle>(handle);
}

bool SystemWinDeviceCalls::Close(WinHandle handle) { return ::CloseHandle(AsHandle(handle)) != 0; }

bool SystemWinDeviceCalls::SetSerial(WinHandle handle, int baud) {
  DCB state{};
  state.DCBlength = sizeof state;
  // Starts from the port's present settings, so the fields not assigned below keep their values.
  if (!::GetCommState(AsHandle(handle), &state)) return false;
  state.BaudRate = static_cast<DWORD>(baud);
  state.ByteSize = 8;
  state.Parity = NOPARITY;
  state.StopBits = ONESTOPBIT;
  // Win32 supports binary mode only, so this must be TRUE.
  state.fBinary = TRUE;
  state.fParity = FALSE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDsrSensitivity = FALSE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fNull = FALSE;
  state.fAbortOnError = FALSE;
  // Only the automatic modes are replaced, since they would let the driver move the lines for flow
  // control. A line set to plain enable or disable stays so.
  if (state.fDtrControl == DTR_CONTROL_HANDSHAKE) state.fDtrControl = DTR_CONTROL_ENABLE;
  if (state.fRtsControl == RTS_CONTROL_HANDSHAKE || state.fRtsControl == RTS_CONTROL_TOGGLE)
    state.fRtsControl = RTS_CONTROL_ENABLE;
  if (!::SetCommState(AsHandle(handle), &state)) return false;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // with both read totals 0: a read returns at once
  // In milliseconds and, with the per-byte multiplier left at 0, the same for a write of any size.
  timeouts.WriteTotalTimeoutConstant = 1000;
  return ::SetCommTimeouts(AsHandle(handle), &timeouts) != 0;
}

bool SystemWinDeviceCalls::Write(WinHandle handle, const std::uint8_t* data, std::size_t size) noexcept {
  DWORD written = 0;
  if (!::WriteFile(AsHandle(handle), data, static_cast<DWORD>(size), &written, nullptr)) return false;
  // A write that times out can still return success with a smaller count. An error code is then
  // set by hand, so that LastError has something to report.
  if (written == size) return true;
  ::SetLastError(ERROR_WRITE_FAULT);
  return false;
}

bool SystemWinDeviceCalls::Flush(WinHandle handle) { return ::FlushFileBuffers(AsHandle(handle)) != 0; }

bool SystemWinDeviceCalls::Escape(WinHandle handle, CommEscape function) noexcept {
  DWORD code = CLRDTR;
  switch (function) {
    case CommEscape::SetDtr: code = SETDTR; break;
    case CommEscape::ClearDtr: code = CLRDTR; break;
    case CommEscape::SetRts: code = SETRTS; break;
    case CommEscape::ClearRts: code = CLRRTS; break;
  }
  return ::EscapeCommFunction(AsHandle(handle), code) != 0;
}

// The call also resets the port's error flags. The flags and status it returns are dropped, as
// only its success matters.
bool SystemWinDeviceCalls::PortThere(WinHandle handle) {
  DWORD errors = 0;
  COMSTAT status{};
  return ::ClearCommError(AsHandle(handle), &errors, &status) != 0;
}

std::vector<std::string> SystemWinDeviceCalls::HidPaths() {
  std::vector<std::string> paths;
  GUID hidClass;
  ::HidD_GetHidGuid(&hidClass);
  const HDEVINFO set = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // A failure looks the same to the caller as having no HID device: an empty list.
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof entry;
    // The normal way out of the loop: the call fails once the index passes the last interface.
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &entry)) break;
    // Asked without a buffer, the next call is expected to fail and only to report the size
    // needed.
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &size, nullptr);
    // Catches a size still 0, and makes sure the buffer can hold the structure whose cbSize is
    // written below.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed structure, not of the buffer; SetupAPI refuses other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (::SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, size, nullptr, nullptr))
      paths.push_back(Utf8(detail->DevicePath, std::wcslen(detail->DevicePath)));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return paths;
}

bool SystemWinDeviceCalls::HidIds(WinHandle handle, unsigned& vendor, unsigned& product) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!::HidD_GetAttributes(AsHandle(handle), &attributes)) return false;
  vendor = attributes.VendorID;
  product = attributes.ProductID;
  return true;
}

bool SystemWinDeviceCalls::HidProduct(WinHandle handle, std::string& name) {
  wchar_t text[256] = {};  // USB strings hold at most 126 characters
  // The size is in bytes and one character short: 510 of 512. The last element therefore stays
  // zero, and wcslen finds an end even if the string fills the rest.
  if (!::HidD_GetProductString(AsHandle(handle), text, sizeof text - sizeof text[0])) return false;
  name = Utf8(text, std::wcslen(text));
  return true;
}

bool SystemWinDeviceCalls::HidMaker(WinHandle handle, std::string& name) {
  wchar_t text[256] = {};
  if (!::HidD_GetManufacturerString(AsHandle(handle), text, sizeof text - sizeof text[0])) return false;
  name = Utf8(text, std::wcslen(text));
  return true;
}

bool SystemWinDeviceCalls::GetFeature(WinHandle handle, HidFeature& report) {
  return ::HidD_GetFeature(AsHandle(handle), report.data(), static_cast<ULONG>(report.size())) != 0;
}

bool SystemWinDeviceCalls::SetFeature(WinHandle handle, const HidFeature& report) noexcept {
  // HidD_SetFeature takes a pointer to non-const data, so it gets a copy.
  HidFeature bytes = report;
  return ::HidD_SetFeature(AsHandle(handle), bytes.data(), static_cast<ULONG>(bytes.size())) != 0;
}

std::uint32_t SystemWinDeviceCalls::LastError() { return ::GetLastError(); }

std::string SystemWinDeviceCalls::Message(std::uint32_t code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast of a pointer to a pointer; LocalFree releases it. IGNORE_INSERTS leaves marks such as %1
  // alone, as no arguments are given for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? Utf8(text, length) : "ошибка Windows";
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end with a period and a line break. "Access is denied.\r\n" becomes
  // "Access is denied", to which WinCallFailed can add the code on the same line.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return message;
}

std::unique_ptr<Relay> MakeSystemRelay(const RelaySpec& relay) {
  // Static because the relay keeps a reference to it and lives on after this function returns.
  static SystemWinDeviceCalls calls;  // stateless
  return MakeWinRelay(relay, calls);
}

std::vector<std::string> ListRelayBoards() {
  // A local object is enough here: the result is plain strings, and nothing that refers to `calls`
  // outlives the listing.
  SystemWinDeviceCalls calls;
  return ListWinRelayBoards(calls);
}

}  // namespace tilora::relay
