#pragma once

// Windows implementation: building a child's command line.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <span>
#include <string>
#include <string_view>

namespace velmora::platform::windows {

// The command line that CommandLineToArgvW, and the C runtime's start-up code,
// split back into exactly `program` followed by `args`. The program is always
// quoted (argv[0] is parsed without escapes, so it must not contain a quote; no
// Windows file name does); an argument only when it is empty or contains a space,
// tab or quote.
std::wstring buildCommandLine(std::wstring_view program, std::span<const std::wstring> args);

}  // namespace velmora::platform::windows
