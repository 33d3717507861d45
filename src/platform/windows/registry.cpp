// Windows implementation of the registry's default values, where a host is
// registered with the browsers. An object of its own, as the PE linker keeps
// every function of an object it links: the helper carries none of this.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/registry.h"

#include <optional>
#include <utility>

#include "platform/windows/error_text.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::containsNul;
using windows::narrow;
using windows::systemError;
using windows::widen;

namespace {

// A move-only owner of an open registry key.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(ScopedKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  ScopedKey& operator=(ScopedKey&&) = delete;
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  HKEY get() const { return key_; }
  HKEY* receive() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

HKEY rootKey(RegistryRoot root) {
  return root == RegistryRoot::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::string keyName(RegistryRoot root, const std::string& key) {
  return "registry " + std::string(registryRootName(root)) + "\\" + key;
}

}  // namespace

Result<void> setRegistryDefault(RegistryRoot root, const std::string& key,
                                const std::string& value) {
  if (containsNul(key) || containsNul(value)) {
    return systemError(keyName(root, key), ERROR_INVALID_PARAMETER);
  }
  ScopedKey opened;
  LSTATUS status =
      RegCreateKeyExW(rootKey(root), widen(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, opened.receive(), nullptr);
  if (status != ERROR_SUCCESS) return systemError(keyName(root, key), static_cast<DWORD>(status));
  const std::wstring wide = widen(value);
  // REG_SZ data counts its terminating NUL.
  const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(opened.get(), nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
  if (status != ERROR_SUCCESS) return systemError(keyName(root, key), static_cast<DWORD>(status));
  return {};
}

Result<std::optional<std::string>> registryDefault(RegistryRoot root, const std::string& key) {
  if (containsNul(key)) return systemError(keyName(root, key), ERROR_INVALID_PARAMETER);
  const std::wstring wideKey = widen(key);
  std::wstring value(64, L'\0');
  // The value may grow between asking for its size and reading it: repeat.
  for (;;) {
    auto bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(rootKey(root), wideKey.c_str(), nullptr, RRF_RT_REG_SZ,
                                        nullptr, value.data(), &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status == ERROR_MORE_DATA) {
      value.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (status != ERROR_SUCCESS) return systemError(keyName(root, key), static_cast<DWORD>(status));
    // RegGetValueW counts the terminating NUL it guarantees.
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return narrow(value);
  }
}

Result<bool> deleteRegistryKey(RegistryRoot root, const std::string& key) {
  if (containsNul(key)) return systemError(keyName(root, key), ERROR_INVALID_PARAMETER);
  const LSTATUS status = RegDeleteKeyW(rootKey(root), widen(key).c_str());
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return systemError(keyName(root, key), static_cast<DWORD>(status));
}

}  // namespace velmora::platform
