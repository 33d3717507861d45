#pragma once

// The stand-in's own small interface to the operating system. os_posix.cpp and
// os_windows.cpp implement it; every other file of the stand-in is portable.
// Text is UTF-8 on both sides of this interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tordouble::os {

// Errors are a message naming the call and the system's reason.
template <typename T>
using Result = std::expected<T, std::string>;

// POSIX: ignores SIGPIPE, so writing to a closed pipe fails instead of killing us.
void init();

// The arguments after the program name. On Windows they are split from the
// process command line with CommandLineToArgvW, so the parent's quoting is
// what the stand-in sees.
std::vector<std::string> arguments(int argc, char** argv);

std::optional<std::string> environment(const std::string& name);

enum class Stream { Out, Err };
// Writes all bytes straight to the descriptor/handle. Failures (a closed pipe)
// are dropped on purpose.
void write(Stream stream, std::string_view bytes);

Result<std::string> readFile(const std::string& path);
// Everything on the standard input, up to its end.
Result<std::string> readStandardInput();
// Writes path + ".tmp", then renames it over path, so whoever waits for path
// never sees it half written.
Result<void> writeFile(const std::string& path, std::string_view bytes);
Result<void> appendFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

Result<std::string> currentDirectory();

// Lines ("key value\n") describing this process for the `record` command:
// POSIX: pid, ppid and one "fd <n> <target>" per open descriptor;
// Windows: pid and the GetFileType of the three standard handles.
std::string processRecord();

// The largest exit status a parent sees whole: 255 on POSIX.
extern const std::uint32_t kMaxExitCode;

// Ends the process at once, without destructors (the control thread may
// still be running).
[[noreturn]] void exitNow(std::uint32_t code);

// Owns a socket (an int on POSIX, a SOCKET on Windows).
class Socket {
 public:
  static constexpr std::intptr_t kNone = -1;

  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket();

  std::intptr_t handle() const { return handle_; }

 private:
  std::intptr_t handle_;
};

// A listening TCP socket on 127.0.0.1:port.
Result<Socket> listenLoopback(std::uint16_t port);
Result<Socket> acceptConnection(const Socket& listener);
// The number of bytes received; 0 at the end of the stream.
Result<std::size_t> receive(const Socket& socket, std::span<char> buffer);
Result<void> sendAll(const Socket& socket, std::string_view bytes);

}  // namespace tordouble::os
