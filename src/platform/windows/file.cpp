// Windows implementation: streams, pipes and files. ReadFile/WriteFile on
// HANDLEs, which never translate bytes; no handle is inheritable.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/file.h"
#include "platform/windows/error_text.h"
#include "platform/windows/handle.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::containsNul;
using windows::systemError;
using windows::widen;

namespace {

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

HANDLE toHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// One ReadFile or WriteFile moves at most a DWORD of bytes.
DWORD chunkSize(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

Result<File> openFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  if (containsNul(path)) {
    return systemError("open " + path, ERROR_INVALID_NAME);
  }
  // No SECURITY_ATTRIBUTES: the handle is not inheritable. Others may read,
  // write and delete meanwhile, as on POSIX.
  const HANDLE handle = CreateFileW(widen(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return systemError("open " + path, GetLastError());
  }
  return File(reinterpret_cast<std::intptr_t>(handle), path);
}

// Refuses anything but an ordinary disk file; a reparse point too unless the
// file was reached by following one. A file reached through a link may still
// carry a reparse point of another kind (a cloud placeholder, a deduplicated
// file): that is an ordinary file.
Result<File> keepIfRegular(File file, FinalLink link) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.nativeHandle());
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY |
                        (link == FinalLink::refuse ? FILE_ATTRIBUTE_REPARSE_POINT : DWORD{0});
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & refused) != 0) {
    return std::unexpected(Error("open " + file.name() + ": not a regular file"));
  }
  return file;
}

// Refusing a final link: the reparse point (a symbolic link or junction)
// itself is opened and then refused, like anything but an ordinary disk file.
// Following one: what it leads to is opened and checked.
Result<File> openRegularFile(const std::string& path, DWORD access, DWORD disposition,
                             FinalLink link) {
  const bool refuseLink = link == FinalLink::refuse;
  auto file = openFile(path, access, disposition, refuseLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  if (!file) {
    return file;
  }
  return keepIfRegular(std::move(*file), link);
}

}  // namespace

bool Stream::isOpen() const { return handle_ != kClosed && handle_ != 0; }

Result<std::size_t> Stream::read(std::span<char> buffer) {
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

Result<void> Stream::writeAll(std::string_view data) {
  if (!isOpen()) {
    return notOpen();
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

File::~File() { close(); }

File::File(File&& other) noexcept
    : Stream(std::exchange(other.handle_, kClosed), std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    name_ = std::move(other.name_);
  }
  return *this;
}

void File::close() { windows::ScopedHandle(toHandle(std::exchange(handle_, kClosed))).reset(); }

// A GUI program started without standard handles gets NULL (or
// INVALID_HANDLE_VALUE); such a stream is not open.
StandardStream StandardStream::input() {
  return StandardStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE)), "stdin");
}

StandardStream StandardStream::output() {
  return StandardStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)), "stdout");
}

StandardStream StandardStream::error() {
  return StandardStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)), "stderr");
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

Result<File> createTruncated(const std::string& path) {
  // CREATE_ALWAYS cannot be combined with opening a reparse point itself:
  // open or create, check, and only then truncate.
  auto file = openRegularFile(path, GENERIC_WRITE, OPEN_ALWAYS, FinalLink::refuse);
  if (file && !SetEndOfFile(reinterpret_cast<HANDLE>(file->nativeHandle()))) {
    return systemError("open " + path, GetLastError());
  }
  return file;
}

Result<std::optional<File>> lockFile(const std::string& path) {
  if (containsNul(path)) {
    return systemError("open " + path, ERROR_INVALID_NAME);
  }
  // No sharing at all: while this handle is open every other open fails, and
  // the system closes it when the process ends. Not inheritable, and spawn()
  // hands children only the handles it lists.
  const HANDLE handle =
      CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return std::optional<File>();
    }
    return systemError("open " + path, code);
  }
  auto file = keepIfRegular(File(reinterpret_cast<std::intptr_t>(handle), path), FinalLink::refuse);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return std::optional<File>(std::move(*file));
}

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes, FinalLink link) {
  auto file = openRegularFile(path, GENERIC_READ, OPEN_EXISTING, link);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return readRest(*file, maxBytes);
}

}  // namespace velmora::platform
