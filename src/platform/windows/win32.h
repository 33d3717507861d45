#pragma once

// Windows implementation of the platform interface: the one place that includes
// the system headers, with the settings every Windows file of the platform needs.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

// winsock2.h has to come before windows.h.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

static_assert(_WIN32_WINNT >= 0x0602, "job objects nested in the browser's job need Windows 8");
