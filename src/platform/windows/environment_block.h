#pragma once

// Windows implementation: the environment block handed to a child.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <span>
#include <string>
#include <utility>

namespace velmora::platform::windows {

using EnvironmentOverride = std::pair<std::wstring, std::wstring>;

// A block for CREATE_UNICODE_ENVIRONMENT ("NAME=value\0...\0\0"): the entries
// of `current` (a block as GetEnvironmentStringsW returns it), each override
// replacing the variable whose name matches ignoring case, or added. Sorted by
// name ignoring case, the order CreateProcess expects.
std::wstring buildEnvironmentBlock(const wchar_t* current,
                                   std::span<const EnvironmentOverride> overrides);

}  // namespace velmora::platform::windows
