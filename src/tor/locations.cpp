#include "tor/locations.h"

#include "base/path.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/this_process.h"

namespace velmora {

using platform::kPathStyle;

std::string stateDirectory() {
  if (std::string state = platform::environmentValue("VELMORA_TOR_STATE"); !state.empty()) {
    return state;
  }
  if (std::string local = platform::localAppDataDirectory(); !local.empty()) {
    return join(kPathStyle, {local, "Velmora", "TorHelper", "state"});
  }
  return join(kPathStyle, {platform::homeDirectory(), ".local", "state", "velmora-tor"});
}

std::string bundleDir() {
  if (std::string bundle = platform::environmentValue("VELMORA_TOR_BUNDLE"); !bundle.empty()) {
    return absoluteOrAsIs(bundle);
  }
  auto executable = platform::executablePath();
  if (!executable) return "tor-bundle";
  return join(kPathStyle, {directoryPart(kPathStyle, *executable), "tor-bundle"});
}

std::string torBinaryIn(const std::string& bundle) {
  return join(kPathStyle,
              {bundle, "tor", std::string("tor") + std::string(platform::kExecutableSuffix)});
}

std::string transportProgramIn(const std::string& bundle, std::string_view program) {
  return join(kPathStyle, {bundle, "pluggable_transports",
                           std::string(program) + std::string(platform::kExecutableSuffix)});
}

std::string absoluteOrAsIs(const std::string& path) {
  auto absolute = platform::absolutePath(path);
  return absolute ? *absolute : path;
}

}  // namespace velmora
