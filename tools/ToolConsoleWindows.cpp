#include "tools/ToolConsole.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "schedule/WideName.h"

namespace tilora::tools {
namespace {

std::atomic<int> noted{0};
HANDLE stopEvent = nullptr;  // set by the first request, never reset
HANDLE doneEvent = nullptr;  // set once the line is low

std::string Utf8(const std::wstring& wide) {
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                          nullptr);
  return text;
}

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return 2;       // SIGINT
    case CTRL_BREAK_EVENT: return 3;   // SIGQUIT, as Ctrl+\ on a terminal
    case CTRL_CLOSE_EVENT: return 1;   // SIGHUP: the terminal went away
    default: return 15;                // CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT: SIGTERM
  }
}

// On a thread of its own. Ctrl+C and Ctrl+Break are handled here and the
// process goes on; after the other events the system ends the process as soon
// as this returns, so it returns only once the line is low.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int none = 0;
  noted.compare_exchange_strong(none, SignalOf(event));
  ::SetEvent(stopEvent);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::WaitForSingleObject(doneEvent, INFINITE);
  return TRUE;
}

constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RunValue[] = L"Tilora";

// The folder this program lies in, without its trailing backslash.
std::wstring ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The logon command of the window program beside this one. The Run key starts
// its commands in whatever folder the shell is in, and tilora reads its
// timetable from the folder it starts in: the command interpreter's start /d
// starts it in its own folder. A Run value, unlike a scheduled task, needs no
// administrator and no COM, and shows in the Task Manager's start-up list.
// Inside the quotes only % means something to the interpreter; a folder with
// it in its name is refused.
std::wstring LogonCommand(const std::wstring& folder) {
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  return L"\"" + std::wstring(system) + L"\\cmd.exe\" /d /c start \"\" /d \"" + folder + L"\" \"" + folder +
         L"\\tilora.exe\"";
}

// The value's text, empty when there is none.
std::wstring ReadRunValue() {
  wchar_t data[4096] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_CURRENT_USER, RunKey, RunValue, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return {};
  return data;
}

int Failed(const char* what, LONG code) {
  std::fprintf(stderr, "tilora-lpt: %s: ошибка Windows %ld\n", what, static_cast<long>(code));
  return 1;
}

}  // namespace

int Autostart(const std::vector<std::string>& arguments) {
  const std::string verb = arguments.size() == 2 ? arguments[1] : "";
  if (verb != "on" && verb != "off" && verb != "status") {
    std::fprintf(stderr, "tilora-lpt: autostart: нужно on, off или status\nСправка: tilora-lpt --help\n");
    return 2;
  }
  if (verb == "status") {
    const std::wstring command = ReadRunValue();
    if (command.empty())
      std::printf("Автозапуск выключен.\n");
    else
      std::printf("Автозапуск включён: %s\n", Utf8(command).c_str());
    return 0;
  }
  if (verb == "off") {
    const LONG result = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, RunValue);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return Failed("автозапуск не выключен", result);
    std::printf(result == ERROR_SUCCESS ? "Автозапуск выключен.\n" : "Автозапуск и так выключен.\n");
    return 0;
  }
  const std::wstring folder = ProgramFolder();
  const std::wstring program = folder + L"\\tilora.exe";
  const DWORD attributes = ::GetFileAttributesW(program.c_str());
  if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::fprintf(stderr, "tilora-lpt: autostart: рядом нет tilora.exe (%s)\n", Utf8(program).c_str());
    return 1;
  }
  if (folder.find(L'%') != std::wstring::npos) {
    std::fprintf(stderr, "tilora-lpt: autostart: в имени папки есть %%, запуск через cmd его исказит (%s)\n",
                 Utf8(folder).c_str());
    return 1;
  }
  const std::wstring command = LogonCommand(folder);
  const LONG result = ::RegSetKeyValueW(HKEY_CURRENT_USER, RunKey, RunValue, REG_SZ, command.c_str(),
                                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (result != ERROR_SUCCESS) return Failed("автозапуск не включён", result);
  std::printf("Автозапуск включён: %s\n", Utf8(command).c_str());
  return 0;
}

std::vector<std::string> Arguments(int, char**) {
  // The messages are UTF-8; a console shows them as such.
  ::SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void NoteStopRequests() {
  stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  doneEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int NotedStopRequest() { return noted.load(); }

// A request is only ever noted and signalled: it waits by itself.
int HoldStopRequests() { return noted.load(); }

int WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (stopEvent == nullptr) return 0;
  return ::WaitForSingleObject(stopEvent, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0 ? noted.load() : 0;
}

void StopRequestsDone() {
  if (doneEvent != nullptr) ::SetEvent(doneEvent);
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails and is lost.
void IgnoreBrokenPipe() {}

// The port is reached through the driver LPTWDMIO.SYS beside the program,
// which the first start registers as a service: that takes an administrator.
const char* NotReadyHint(std::uint32_t code) {
  switch (code) {
    case 2: return "драйвер порта не найден или не запущен (LPTWDMIO.SYS должен лежать рядом с программой)";
    case 5: return "нет доступа к драйверу порта (первый запуск - от имени администратора)";
    case 170: return "порт занят другой программой (уже работает tilora или tilora-lpt?)";
    default: return nullptr;
  }
}

}  // namespace tilora::tools
