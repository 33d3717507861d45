// Windows implementation of os.h. Only this file and os_posix.cpp include
// system headers. Only the W functions are called; text is converted to and
// from UTF-8 here.

#ifndef _WIN32
#error "os_windows.cpp is for Windows; POSIX builds use os_posix.cpp"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "os.h"

namespace tordouble::os {
namespace {

// "<call> <subject>: Windows error N", with the code taken before anything can change it.
std::unexpected<std::string> failure(const char* call, const std::string& subject = {},
                                     DWORD code = GetLastError()) {
  std::string message = call;
  if (!subject.empty()) message += " " + subject;
  return std::unexpected(message + ": Windows error " + std::to_string(code));
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring toWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

Result<void> writeNew(const std::string& path, std::string_view bytes, DWORD access,
                      DWORD creation) {
  Handle file(CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          creation, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure("open", path);
  if (!writeAll(file.get(), bytes)) return failure("write", path);
  return {};
}

SOCKET socketOf(const Socket& socket) { return static_cast<SOCKET>(socket.handle()); }

std::string_view fileType(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return "invalid";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

}  // namespace

void init() {}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&LocalFree)> argv(CommandLineToArgvW(GetCommandLineW(), &count),
                                                     &LocalFree);
  std::vector<std::string> args;
  for (int i = 1; argv && i < count; ++i) args.push_back(toUtf8(argv.get()[i]));
  return args;
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD size = static_cast<DWORD>(value.size());
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < size) return toUtf8(std::wstring_view(value).substr(0, length));
    value.resize(length);  // the size needed, with the terminating null
  }
}

void write(Stream stream, std::string_view bytes) {
  (void)writeAll(GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), bytes);
}

Result<std::string> readFile(const std::string& path) {
  Handle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failure("open", path);
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return failure("read", path);
    if (n == 0) return text;
    text.append(buffer, n);
  }
}

Result<std::string> readStandardInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr)) {
      // A pipe whose writer has closed it ends so.
      if (GetLastError() == ERROR_BROKEN_PIPE) return text;
      return failure("read", "standard input");
    }
    if (n == 0) return text;
    text.append(buffer, n);
  }
}

Result<void> writeFile(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  if (auto written = writeNew(temporary, bytes, GENERIC_WRITE, CREATE_ALWAYS); !written)
    return written;
  if (!MoveFileExW(toWide(temporary).c_str(), toWide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return failure("rename", temporary);
  }
  return {};
}

Result<void> appendFile(const std::string& path, std::string_view bytes) {
  return writeNew(path, bytes, FILE_APPEND_DATA, OPEN_ALWAYS);
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> currentDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return failure("GetCurrentDirectoryW");
  std::wstring cwd(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, cwd.data());
  if (length == 0 || length >= size) return failure("GetCurrentDirectoryW");
  cwd.resize(length);
  return toUtf8(cwd);
}

std::string processRecord() {
  std::string text = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  text += "stdin " + std::string(fileType(STD_INPUT_HANDLE)) + "\n";
  text += "stdout " + std::string(fileType(STD_OUTPUT_HANDLE)) + "\n";
  text += "stderr " + std::string(fileType(STD_ERROR_HANDLE)) + "\n";
  return text;
}

const std::uint32_t kMaxExitCode = 0xffffffff;

void exitNow(std::uint32_t code) { ExitProcess(code); }

Socket::~Socket() {
  if (handle_ != kNone) closesocket(static_cast<SOCKET>(handle_));
}

Result<Socket> listenLoopback(std::uint16_t port) {
  WSADATA data;
  if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
    return failure("WSAStartup", {}, static_cast<DWORD>(error));
  }
  Socket listener(static_cast<std::intptr_t>(
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (listener.handle() == Socket::kNone)
    return failure("socket", {}, static_cast<DWORD>(WSAGetLastError()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (bind(socketOf(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return failure("bind", where, static_cast<DWORD>(WSAGetLastError()));
  }
  if (listen(socketOf(listener), 16) != 0)
    return failure("listen", where, static_cast<DWORD>(WSAGetLastError()));
  return listener;
}

Result<Socket> acceptConnection(const Socket& listener) {
  const SOCKET connection = accept(socketOf(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET)
    return failure("accept", {}, static_cast<DWORD>(WSAGetLastError()));
  return Socket(static_cast<std::intptr_t>(connection));
}

Result<std::size_t> receive(const Socket& socket, std::span<char> buffer) {
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20));
  const int n = recv(socketOf(socket), buffer.data(), size, 0);
  if (n == SOCKET_ERROR) return failure("recv", {}, static_cast<DWORD>(WSAGetLastError()));
  return static_cast<std::size_t>(n);
}

Result<void> sendAll(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int n = send(socketOf(socket), bytes.data(), size, 0);
    if (n == SOCKET_ERROR) return failure("send", {}, static_cast<DWORD>(WSAGetLastError()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tordouble::os
