#include "tor/tor_arguments.h"

#include "base/path.h"
#include "platform/system.h"

namespace velmora {

std::vector<std::string> torArguments(const TorLaunchSettings& s) {
  using platform::kPathStyle;
  const std::string& noTorrc = s.files.noTorrc;
  const std::string bundleData = join(kPathStyle, {s.bundleDir, "data"});
  return {
      "-f",
      noTorrc,
      "--defaults-torrc",
      noTorrc,
      "--ignore-missing-torrc",
      "--SocksPort",
      "127.0.0.1:" + std::to_string(s.socksPort),
      "--ControlPort",
      "127.0.0.1:" + std::to_string(s.controlPort),
      "--CookieAuthentication",
      "1",
      "--CookieAuthFile",
      s.files.cookie,
      "--DataDirectory",
      s.files.dataDir,
      "--GeoIPFile",
      join(kPathStyle, {bundleData, "geoip"}),
      "--GeoIPv6File",
      join(kPathStyle, {bundleData, "geoip6"}),
      "--ClientOnly",
      "1",
      "--AvoidDiskWrites",
      "1",
      "--__OwningControllerProcess",
      std::to_string(s.ownerPid),
      "--Log",
      "notice stdout",
  };
}

}  // namespace velmora
