#pragma once

// Windows implementation: a move-only owner of a kernel HANDLE.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <utility>

#include "platform/windows/win32.h"

namespace velmora::platform::windows {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  // Use isValid(); a bare boolean test would hide which of the two "no handle"
  // values (NULL, INVALID_HANDLE_VALUE) a function returns.
  bool operator!() const = delete;

  HANDLE get() const { return handle_; }
  bool isValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  HANDLE release() { return std::exchange(handle_, nullptr); }

  // Closes the handle it held, keeping the thread's last error for the caller.
  void reset(HANDLE handle = nullptr) {
    const HANDLE old = std::exchange(handle_, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) {
      const DWORD saved = GetLastError();
      CloseHandle(old);
      SetLastError(saved);
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace velmora::platform::windows
