#pragma once

// Windows implementation of the platform interface: the system's base headers,
// with the settings every Windows file of the platform needs. A file that needs
// one more system header (aclapi.h, shellapi.h) includes it after this one.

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

// With WIN32_LEAN_AND_MEAN, windows.h leaves out the old winsock.h, which
// would clash with winsock2.h; so these may come in any order.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

static_assert(_WIN32_WINNT >= 0x0602, "job objects nested in the browser's job need Windows 8");
