// Windows implementation: folders and paths.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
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

}  // namespace

Result<void> makeDirectories(const std::string& path) {
  if (containsNul(path)) {
    return systemError("mkdir " + path, ERROR_INVALID_NAME);
  }
  return makeDirectoriesWide(widen(path));
}

bool pathExists(const std::string& path) {
  return !containsNul(path) && GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string> absolutePath(const std::string& path) {
  if (containsNul(path)) {
    return systemError("GetFullPathName " + path, ERROR_INVALID_NAME);
  }
  // GetFullPathNameW fails on ""; the working directory is what POSIX gives.
  const std::wstring widePath = path.empty() ? std::wstring(L".") : widen(path);
  std::wstring full;
  // The working directory may change between asking for the size and the
  // call: repeat until the result fits.
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(full.size());
    const DWORD length = GetFullPathNameW(widePath.c_str(), capacity, full.data(), nullptr);
    if (length == 0) {
      return systemError("GetFullPathName " + path, GetLastError());
    }
    if (length < capacity) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  // GetFullPathNameW removes "." and ".." and turns "/" into "\", but keeps a
  // trailing separator, which a clean path has only at a drive's root.
  while (full.size() > 1 && full.back() == L'\\' && full[full.size() - 2] != L':' &&
         full[full.size() - 2] != L'\\') {
    full.pop_back();
  }
  return narrow(full);
}

}  // namespace velmora::platform
