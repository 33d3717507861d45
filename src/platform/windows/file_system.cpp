// Windows implementation: folders and paths, and who may change an entry.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/access_judgement.h"
#include "platform/file_system.h"
#include "platform/windows/error_text.h"
#include "platform/windows/handle.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

// After win32.h: the security descriptor calls.
#include <aclapi.h>
#include <sddl.h>

namespace velmora::platform {

using windows::containsNul;
using windows::narrow;
using windows::systemError;
using windows::widen;

namespace {

static_assert(access::kWriteRights == (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                       FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                       WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE));

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// The TOKEN_USER of this process: its user's SID.
Result<std::vector<BYTE>> currentUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return systemError("OpenProcessToken", GetLastError());
  }
  const windows::ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return systemError("GetTokenInformation", GetLastError());
  }
  return buffer;
}

PSID userSid(std::vector<BYTE>& tokenUser) {
  return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// NT SERVICE\TrustedInstaller, which owns what Windows installs itself; it
// has no well-known SID type of its own.
constexpr wchar_t kTrustedInstallerSid[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool isTrustedInstaller(PSID sid) {
  PSID trustedInstaller = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstallerSid, &trustedInstaller)) return false;
  const LocalMemory<void> owner(trustedInstaller);
  return EqualSid(sid, trustedInstaller) != FALSE;
}

access::Trustee trusteeOf(PSID sid, PSID user) {
  if (EqualSid(sid, user)) return access::Trustee::user;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return access::Trustee::system;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return access::Trustee::administrators;
  if (isTrustedInstaller(sid)) return access::Trustee::trustedInstaller;
  return access::Trustee::other;
}

// The DACL's entries as the judgement sees them. Object entries carry GUIDs
// before their SID; they never name the user here, so they count as others.
std::vector<access::Entry> entriesOf(PACL dacl, PSID user) {
  std::vector<access::Entry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    access::Entry entry{.allows = false,
                        .inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0,
                        .mask = allowed->Mask,
                        .trustee = access::Trustee::other};
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        entry.allows = true;
        entry.trustee = trusteeOf(const_cast<DWORD*>(&allowed->SidStart), user);
        break;
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: entry.allows = true; break;
      default: break;
    }
    entries.push_back(entry);
  }
  return entries;
}

// Folders made here admit the user, SYSTEM and Administrators only, and pass
// that on to what is created inside, wherever they lie.
Result<LocalMemory<void>> privateFolderSecurity() {
  auto user = currentUser();
  if (!user) return std::unexpected(std::move(user.error()));
  wchar_t* sidText = nullptr;
  if (!ConvertSidToStringSidW(userSid(*user), &sidText)) {
    return systemError("ConvertSidToStringSid", GetLastError());
  }
  const LocalMemory<wchar_t> sidOwner(sidText);
  const std::wstring sddl =
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::wstring(sidText) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return systemError("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
  }
  return LocalMemory<void>(descriptor);
}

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
Result<void> makeDirectoriesWide(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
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
    if (auto parent = makeDirectoriesWide(path.substr(0, parentEnd), security); !parent) {
      return parent;
    }
  }
  if (dots) {
    return {};
  }
  if (!CreateDirectoryW(path.c_str(), security)) {
    const DWORD code = GetLastError();
    // Created by someone else meanwhile.
    if (isDirectory(path)) {
      return {};
    }
    return systemError("mkdir " + narrow(path), code);
  }
  return {};
}

// The owners of the entry behind the handle, and who else may change it.
Result<Privacy> ownersOf(HANDLE entry, const std::string& context) {
  auto user = currentUser();
  if (!user) return std::unexpected(Error::wrap(context, std::move(user.error())));
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD code =
      GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &raw);
  if (code != ERROR_SUCCESS) {
    return systemError(context, code);
  }
  const LocalMemory<void> descriptor(raw);
  access::Descriptor facts;
  facts.owner = owner != nullptr ? trusteeOf(owner, userSid(*user)) : access::Trustee::other;
  if (dacl != nullptr) facts.dacl = entriesOf(dacl, userSid(*user));
  return access::judge(facts);
}

// "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is "\\server\share".
std::wstring withoutLongPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

Result<void> makeDirectories(const std::string& path) {
  if (containsNul(path)) {
    return systemError("mkdir " + path, ERROR_INVALID_NAME);
  }
  auto descriptor = privateFolderSecurity();
  if (!descriptor) {
    return std::unexpected(Error::wrap("mkdir " + path, std::move(descriptor.error())));
  }
  SECURITY_ATTRIBUTES security{.nLength = sizeof(SECURITY_ATTRIBUTES),
                               .lpSecurityDescriptor = descriptor->get(),
                               .bInheritHandle = FALSE};
  return makeDirectoriesWide(widen(path), &security);
}

// No security attributes: the folders get the access they inherit.
Result<void> makeSharedDirectories(const std::string& path) {
  if (containsNul(path)) {
    return systemError("mkdir " + path, ERROR_INVALID_NAME);
  }
  return makeDirectoriesWide(widen(path), nullptr);
}

// Owners change nothing here: the system's accounts always count as owners.
Result<Privacy> privacyOf(const std::string& path, EntryKind expected, Owners) {
  const std::string context = "security of " + path;
  if (containsNul(path)) {
    return systemError(context, ERROR_INVALID_NAME);
  }
  // The entry itself, a reparse point included; BACKUP_SEMANTICS opens folders.
  const windows::ScopedHandle entry(CreateFileW(
      widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry.isValid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Privacy::missing;
    return systemError(context, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.get(), &info)) {
    return systemError(context, GetLastError());
  }
  auto owners = ownersOf(entry.get(), context);
  if (!owners || *owners != Privacy::privateToUser) return owners;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Privacy::symbolicLink;
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder != (expected == EntryKind::folder)) return Privacy::otherKind;
  return Privacy::privateToUser;
}

Result<std::string> linkTarget(const std::string& path) {
  const std::string context = "link target of " + path;
  if (containsNul(path)) {
    return systemError(context, ERROR_INVALID_NAME);
  }
  // Without OPEN_REPARSE_POINT: the system follows every link to the end.
  const windows::ScopedHandle entry(
      CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.isValid()) {
    return systemError(context, GetLastError());
  }
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(target.size());
    const DWORD length = GetFinalPathNameByHandleW(entry.get(), target.data(), capacity,
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return systemError(context, GetLastError());
    }
    // Too small a buffer gives the size needed, counting the terminating NUL.
    if (length < capacity) {
      target.resize(length);
      break;
    }
    target.resize(length);
  }
  return narrow(withoutLongPrefix(std::move(target)));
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
