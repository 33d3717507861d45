#pragma once

// Windows implementation: UTF-8 (the interface's text) <-> UTF-16 (the system's).

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <string>
#include <string_view>

namespace velmora::platform::windows {

// An ill-formed UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// A NUL inside a string that becomes a NUL-terminated system argument would cut
// it short and name a different file; callers refuse such strings.
bool containsNul(std::string_view text);

}  // namespace velmora::platform::windows
