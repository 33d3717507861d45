// Windows implementation: error codes as text.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/windows/error_text.h"

#include <memory>

#include "platform/windows/text.h"

namespace velmora::platform::windows {

namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* text) const { LocalFree(text); }
};

}  // namespace

std::string systemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the "buffer" argument is where the allocated pointer goes.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(buffer);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    return "system error " + std::to_string(code);
  }
  return narrow(text);
}

std::unexpected<Error> systemError(std::string_view context, DWORD code) {
  std::string message(context);
  message += ": ";
  message += systemErrorText(code);
  return std::unexpected(Error(std::move(message)));
}

}  // namespace velmora::platform::windows
