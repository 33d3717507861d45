// Windows implementation: UTF-8 <-> UTF-16 conversion with the system's converter.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/windows/text.h"

#include <climits>
#include <cstdlib>

#include "platform/windows/win32.h"

namespace velmora::platform::windows {

namespace {

// The conversion functions count in int. Texts here are names, paths, command
// lines and messages; one of 2 GiB is a broken invariant, not an input to handle.
int checkedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    std::abort();
  }
  return static_cast<int>(size);
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = checkedLength(text.size());
  // Without MB_ERR_INVALID_CHARS ill-formed input becomes U+FFFD instead of failing.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int length = checkedLength(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace velmora::platform::windows
