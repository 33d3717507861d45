// Windows implementation of File and createPipe: ReadFile/WriteFile on HANDLEs,
// which never translate bytes.

#ifndef _WIN32
#error "src/platform/windows/ is the Windows implementation; build posix.cpp elsewhere."
#endif

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/error_text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::systemError;

namespace {

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One ReadFile or WriteFile moves at most a DWORD of bytes.
DWORD chunkSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

// A GUI program started without standard handles gets NULL (or
// INVALID_HANDLE_VALUE); such a File is not open.
File standardStream(DWORD which, const char* name) {
  const HANDLE handle = GetStdHandle(which);
  const std::intptr_t value = handle == nullptr ? kClosed : reinterpret_cast<std::intptr_t>(handle);
  return File(value, name, false);
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      name_(std::move(other.name_)),
      owned_(std::exchange(other.owned_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    name_ = std::move(other.name_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

File File::standardInput() { return standardStream(STD_INPUT_HANDLE, "stdin"); }

File File::standardOutput() { return standardStream(STD_OUTPUT_HANDLE, "stdout"); }

File File::standardError() { return standardStream(STD_ERROR_HANDLE, "stderr"); }

bool File::isOpen() const { return handle_ != kClosed && handle_ != 0; }

Result<std::size_t> File::read(std::span<char> buffer) {
  if (!isOpen()) {
    return 0;
  }
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buffer.data(), chunkSize(buffer.size()), &got, nullptr)) {
    const DWORD code = GetLastError();
    // The writer closed its end: for a pipe that is the end of the stream.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) {
      return 0;
    }
    return systemError("read " + name_, code);
  }
  return got;
}

Result<void> File::writeAll(std::string_view data) {
  if (!isOpen()) {
    return systemError("write " + name_, ERROR_INVALID_HANDLE);
  }
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), data.data(), chunkSize(data.size()), &written, nullptr)) {
      return systemError("write " + name_, GetLastError());
    }
    data.remove_prefix(written);
  }
  return {};
}

void File::close() {
  if (owned_ && isOpen()) {
    CloseHandle(toHandle(handle_));
  }
  handle_ = kClosed;
  owned_ = false;
}

Result<Pipe> createPipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // No SECURITY_ATTRIBUTES: neither end is inheritable; spawn() hands a child
  // an inheritable duplicate for the duration of the call only.
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    return systemError("pipe", GetLastError());
  }
  // Named like Go's os.Pipe files: "|0" reads, "|1" writes.
  return Pipe{File(reinterpret_cast<std::intptr_t>(readEnd), "|0"),
              File(reinterpret_cast<std::intptr_t>(writeEnd), "|1")};
}

}  // namespace velmora::platform
