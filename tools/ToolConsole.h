#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What the companion needs of the system it runs on, chosen by the build:
// ToolConsole.cpp on POSIX, ToolConsoleWindows.cpp on Windows.
namespace tilora::tools {

// The program's arguments as UTF-8 (on Windows from the UTF-16 command line,
// whatever the code page), and its output written as UTF-8 text.
std::vector<std::string> Arguments(int argc, char** argv);

// The requests that end a ring early: SIGINT, SIGTERM, SIGHUP and SIGQUIT on
// POSIX. On Windows the console's control events, each told as the signal it
// stands for: Ctrl+C as SIGINT (2), Ctrl+Break as SIGQUIT (3), the console
// closed as SIGHUP (1), the user logging off and the system shutting down as
// SIGTERM (15). A closed console, a logoff or a shutdown ends the process once
// the handler returns, so the handler waits for StopRequestsDone first (the
// system allows it some seconds).
//
// From now on a request is only noted: the process goes on.
void NoteStopRequests();
// The request noted so far as its signal number, 0 for none.
int NotedStopRequest();
// From now on requests wait to be taken by WaitForStopRequest. Gives one that
// came before (noted or waiting), 0 for none.
int HoldStopRequests();
// Waits up to `timeout` for a request: its signal number, or 0.
int WaitForStopRequest(std::chrono::milliseconds timeout);
// The line is low: a console that is going away may end the process now.
void StopRequestsDone();

// A reader that has gone away must not end the run between raising and
// lowering the line; output to it is simply lost (SIGPIPE ignored on POSIX).
void IgnoreBrokenPipe();

// What a not-ready code usually means on this system, in the operator's
// words; null when nothing is known of the code.
const char* NotReadyHint(std::uint32_t code);

// tilora-lpt autostart on|off|status: the window program started at logon.
// Gives the exit status; messages on standard output and error.
int Autostart(const std::vector<std::string>& arguments);

}  // namespace tilora::tools
