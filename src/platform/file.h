#pragma once

// Byte streams of the system: files and pipes this process owns, and its
// standard streams, which it only borrows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora::platform {

// What a file, a pipe end and a standard stream have in common. A stream that
// is not open reads as ended and refuses writes, "write <name>: file already
// closed", on every system.
class Stream : public ByteSource, public ByteSink {
 public:
  bool isOpen() const;
  const std::string& name() const { return name_; }
  // For the platform implementation only.
  std::intptr_t nativeHandle() const { return handle_; }

  Result<std::size_t> read(std::span<char> buffer) override;
  Result<void> writeAll(std::string_view data) override;

 protected:
  Stream() = default;
  Stream(std::intptr_t handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  // What writing to a stream that is not open gives, the same on every system.
  std::unexpected<Error> notOpen() const;

  std::intptr_t handle_ = -1;  // POSIX: the descriptor; Windows: the HANDLE
  std::string name_;
};

// A move-only owner of a file descriptor or HANDLE, closed when destroyed.
class File final : public Stream {
 public:
  File() = default;
  // Takes ownership of `handle`.
  File(std::intptr_t handle, std::string name) : Stream(handle, std::move(name)) {}
  ~File() override;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void close();
};

// One of the process's standard streams. Copying or destroying it leaves the
// stream open. A stream the process was started without is not open (Windows;
// on POSIX prepareProcess gives it the null device).
class StandardStream final : public Stream {
 public:
  static StandardStream input();
  static StandardStream output();
  static StandardStream error();

 private:
  using Stream::Stream;
};

struct Pipe {
  File readEnd;
  File writeEnd;
};

// Both ends are private to this process: no child inherits them unless they
// are handed to spawn().
Result<Pipe> createPipe();

// Opens for writing only, created (bits 0600) or truncated, never inherited by
// children. A symbolic link (reparse point) is never followed and the open
// never blocks: anything but a regular file is refused, "open <path>: not a
// regular file", and so is a link, whatever it points at. "open <path>: <reason>".
Result<File> createTruncated(const std::string& path);

// Whether a symbolic link (reparse point) as the last part of a path is
// followed. Links among the folders above it are always followed.
enum class FinalLink { refuse, follow };

// Opens the regular file for reading and writing as guardedly as
// createTruncated opens (created with bits 0600, never truncated) and takes an
// exclusive lock on it, held while the File is open and freed by the system
// when the process ends, however it ends; no child inherits it. nullopt when
// another process holds the lock. "open <path>: <reason>",
// "lock <path>: <reason>".
Result<std::optional<File>> lockFile(const std::string& path);

// The whole content of a regular file, opened as guardedly as createTruncated
// opens ("open <path>: not a regular file" for a FIFO, a device or a folder,
// and the open never blocks), and refused when it holds more than maxBytes:
// "read <path>: larger than N bytes". With FinalLink::follow a link is
// followed, and what it leads to must be a regular file.
Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes, FinalLink link);

// The rest of the file, refused when more than maxBytes are left:
// "read <name>: larger than N bytes".
Result<std::string> readRest(File& file, std::size_t maxBytes);

}  // namespace velmora::platform
