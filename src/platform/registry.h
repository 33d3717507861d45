#pragma once

// The Windows registry, where a host is registered with the browsers. Text is
// UTF-8; errors carry the system's own reason. Elsewhere each of these fails:
// "registry <root>\<key>: not supported on this system".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::platform {

enum class RegistryRoot { currentUser, localMachine };

inline std::string_view registryRootName(RegistryRoot root) {
  return root == RegistryRoot::currentUser ? "HKCU" : "HKLM";
}

// Creates the key and its missing parents and sets its default value to a
// string (REG_SZ). "registry <root>\<key>: <reason>".
Result<void> setRegistryDefault(RegistryRoot root, const std::string& key,
                                const std::string& value);

// The key's default string value; nullopt when the key or the value is missing.
Result<std::optional<std::string>> registryDefault(RegistryRoot root, const std::string& key);

// Deletes the key, which must have no subkeys. True when it was deleted,
// false when it did not exist.
Result<bool> deleteRegistryKey(RegistryRoot root, const std::string& key);

}  // namespace velmora::platform
