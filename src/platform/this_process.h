#pragma once

// This process: its environment, its identity and arguments, how it starts
// and how it ends.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::platform {

// The value, or "" when the variable is missing (callers treat empty as unset).
std::string environmentValue(std::string_view name);

// The user's home directory ($HOME; %USERPROFILE% on Windows), "" when unknown.
std::string homeDirectory();

// The user's local application data folder: %LOCALAPPDATA% on Windows, ""
// when unset. Always "" elsewhere, where programs keep their state under the
// home directory, whatever the environment says.
std::string localAppDataDirectory();

Result<std::string> executablePath();

std::int64_t currentProcessId();

// The arguments after the program's name, as UTF-8. Windows: read from the
// UTF-16 command line, whatever the code page; POSIX: argv as given.
std::vector<std::string> programArguments(int argc, char** argv);

// Once at start-up, before anything is opened: a closed standard descriptor
// gets the null device (POSIX), an invalid standard handle is dropped, so
// that it reads as ended input and refuses writes (Windows); a write to a
// closed pipe becomes an error value instead of a signal; standard streams
// carry bytes unchanged.
void prepareProcess();

// Has the system's requests that this process end call `ending`, on a thread
// of its own, with the request's name, instead of ending the process at once.
// POSIX: SIGTERM, SIGINT and SIGHUP ("SIGTERM", ...), set back to their default
// action and blocked in the calling thread, and so in every thread started
// after it; children get the default mask and actions back. Windows: a hidden
// top-level window with a message loop of its own, which agrees to the end of
// the session (WM_QUERYENDSESSION) and reports "WM_ENDSESSION" (logoff,
// shutdown) and "WM_CLOSE" (taskkill without /F). The system may end the
// process once `ending` returns, so it should return only once the process
// has done what it must. Requests after the first are ignored.
// Call it before any other thread starts. The error when nothing could be
// set up; the requests then end the process as they always do.
Result<void> watchEndRequests(std::function<void(std::string_view request)> ending);

// Ends the process at once with the status, running no destructors: threads
// that still run cannot race the teardown of objects they use.
[[noreturn]] void exitProcess(int status);

}  // namespace velmora::platform
