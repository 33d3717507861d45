// Windows implementation of the file and directory functions.

#ifndef _WIN32
#error "src/platform/windows/ is the Windows implementation; build posix.cpp elsewhere."
#endif

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/windows/error_text.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::containsNul;
using windows::narrow;
using windows::systemError;
using windows::widen;

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The end of the element that starts at `from`.
std::size_t elementEnd(std::wstring_view path, std::size_t from) {
  while (from < path.size() && !isSeparator(path[from])) {
    ++from;
  }
  return from;
}

// The length of the part that names a volume and its root, which no one
// creates: "C:\", "C:", "\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
std::size_t rootLength(std::wstring_view path) {
  const auto withSeparator = [&](std::size_t length) {
    return length < path.size() && isSeparator(path[length]) ? length + 1 : length;
  };
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    std::size_t at = 2;
    // "\\?\" and "\\.\" prefixes: a drive, or "UNC\" and then a share.
    if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && isSeparator(path[3])) {
      at = 4;
      const std::wstring_view rest = path.substr(at);
      const bool unc = rest.size() >= 4 &&
                       (rest.substr(0, 3) == L"UNC" || rest.substr(0, 3) == L"unc") &&
                       isSeparator(rest[3]);
      if (!unc) {
        return withSeparator(elementEnd(path, at));
      }
      at += 4;
    }
    const std::size_t server = elementEnd(path, at);
    return withSeparator(server < path.size() ? elementEnd(path, server + 1) : server);
  }
  if (path.size() >= 2 && path[1] == L':') {
    return withSeparator(2);
  }
  return withSeparator(0);
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether the last element is "." or "..": Windows resolves those by the
// text alone, so "rel\.." names a folder even when "rel" does not exist yet.
bool endsInDots(std::wstring_view path) {
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) {
    --start;
  }
  const std::wstring_view last = path.substr(start);
  return last == L"." || last == L"..";
}

// Element by element as written: "rel\..\st" makes "rel", then "st".
Result<void> makeDirectoriesWide(const std::wstring& path) {
  const bool dots = endsInDots(path);
  if (!dots && isDirectory(path)) {
    return {};
  }
  std::size_t parentEnd = path.size();
  while (parentEnd > 0 && isSeparator(path[parentEnd - 1])) {
    --parentEnd;
  }
  while (parentEnd > 0 && !isSeparator(path[parentEnd - 1])) {
    --parentEnd;
  }
  while (parentEnd > 0 && isSeparator(path[parentEnd - 1])) {
    --parentEnd;
  }
  if (parentEnd > 0 && parentEnd >= rootLength(path)) {
    if (auto parent = makeDirectoriesWide(path.substr(0, parentEnd)); !parent) {
      return parent;
    }
  }
  if (dots) {
    return {};
  }
  // No security attributes: the directory gets the ACL it inherits from its
  // parent, which under the user's profile already admits only the user.
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Created by someone else meanwhile.
    if (isDirectory(path)) {
      return {};
    }
    return systemError("mkdir " + narrow(path), code);
  }
  return {};
}

Result<File> openFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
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

// Never through a reparse point (a symbolic link or junction): the point
// itself is opened and then refused, like anything but an ordinary disk file.
Result<File> openRegularFile(const std::string& path, DWORD access, DWORD disposition) {
  auto file = openFile(path, access, disposition, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) {
    return file;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(file->nativeHandle());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::unexpected(Error("open " + path + ": not a regular file"));
  }
  return file;
}

// The rest of the file; more than maxBytes is refused.
Result<std::string> readRest(File& file, std::size_t maxBytes) {
  std::string content;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) {
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) {
      return content;
    }
    content.append(buffer.data(), *got);
    if (content.size() > maxBytes) {
      return std::unexpected(
          Error("read " + file.name() + ": larger than " + std::to_string(maxBytes) + " bytes"));
    }
  }
}

}  // namespace

Result<void> makeDirectories(const std::string& path) {
  if (containsNul(path)) {
    return systemError("mkdir " + path, ERROR_INVALID_NAME);
  }
  return makeDirectoriesWide(widen(path));
}

Result<void> statPath(const std::string& path) {
  if (containsNul(path)) {
    return systemError("stat " + path, ERROR_INVALID_NAME);
  }
  if (GetFileAttributesW(widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return systemError("stat " + path, GetLastError());
  }
  return {};
}

Result<File> createTruncated(const std::string& path) {
  // CREATE_ALWAYS cannot be combined with opening a reparse point itself:
  // open or create, check, and only then truncate.
  auto file = openRegularFile(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (file && !SetEndOfFile(reinterpret_cast<HANDLE>(file->nativeHandle()))) {
    return systemError("open " + path, GetLastError());
  }
  return file;
}

Result<std::string> readWholeFile(const std::string& path) {
  auto file = openFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return readRest(*file, SIZE_MAX);
}

Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  auto file = openRegularFile(path, GENERIC_READ, OPEN_EXISTING);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  return readRest(*file, maxBytes);
}

}  // namespace velmora::platform
