// POSIX implementation of the registry: there is none, so each function
// fails with "not supported".
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/registry.h"

namespace velmora::platform {
namespace {

std::unexpected<Error> notSupported(RegistryRoot root, const std::string& key) {
  return fail("registry " + std::string(registryRootName(root)) + "\\" + key +
              ": not supported on this system");
}

}  // namespace

Result<void> setRegistryDefault(RegistryRoot root, const std::string& key, const std::string&) {
  return notSupported(root, key);
}

Result<std::optional<std::string>> registryDefault(RegistryRoot root, const std::string& key) {
  return notSupported(root, key);
}

Result<bool> deleteRegistryKey(RegistryRoot root, const std::string& key) {
  return notSupported(root, key);
}

}  // namespace velmora::platform
