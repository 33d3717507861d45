#pragma once

// What a launch keeps of its network settings once Tor has them: enough to
// tell whether a later start asks for the same ones, and nothing to read the
// bridges or the proxy's credentials back from, in a core dump say.

#include <array>
#include <cstdint>

#include "base/error.h"
#include "base/keyed_digest.h"
#include "tor/network_settings.h"

namespace velmora {

class SettingsFingerprint {
 public:
  // The settings' digest under a fresh random key. "random bytes: <reason>".
  static Result<SettingsFingerprint> of(const NetworkSettings& settings);
  ~SettingsFingerprint();
  SettingsFingerprint(const SettingsFingerprint&) = default;
  SettingsFingerprint& operator=(const SettingsFingerprint&) = default;

  // Whether `settings` equal the settings it was made of.
  bool matches(const NetworkSettings& settings) const;

 private:
  SettingsFingerprint() = default;
  Digest digestOf(const NetworkSettings& settings) const;

  std::array<std::uint8_t, 32> key_{};
  Digest digest_{};
};

}  // namespace velmora
