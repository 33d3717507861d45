#include "tor/settings_fingerprint.h"

#include <span>
#include <string_view>
#include <type_traits>

#include "platform/secrets.h"

namespace velmora {
namespace {

// Each value after its length, so that no two different settings give the
// same bytes ("ab","c" and "a","bc" differ).
void addNumber(KeyedDigest& digest, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  digest.add(bytes);
}

void addText(KeyedDigest& digest, std::string_view text) {
  addNumber(digest, text.size());
  digest.add(text);
}

template <typename T>
void wipeObject(T& object) {
  static_assert(std::is_trivially_copyable_v<T>);
  platform::wipe(std::as_writable_bytes(std::span(&object, 1)));
}

}  // namespace

Result<SettingsFingerprint> SettingsFingerprint::of(const NetworkSettings& settings) {
  SettingsFingerprint fingerprint;
  if (auto keyed = platform::fillRandom(fingerprint.key_); !keyed) {
    return std::unexpected(std::move(keyed.error()));
  }
  fingerprint.digest_ = fingerprint.digestOf(settings);
  return fingerprint;
}

SettingsFingerprint::~SettingsFingerprint() {
  wipeObject(key_);
  wipeObject(digest_);
}

bool SettingsFingerprint::matches(const NetworkSettings& settings) const {
  Digest other = digestOf(settings);
  // Every byte looked at, whatever the first difference.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < other.size(); ++i) {
    difference = static_cast<std::uint8_t>(difference | (other[i] ^ digest_[i]));
  }
  wipeObject(other);
  return difference == 0;
}

Digest SettingsFingerprint::digestOf(const NetworkSettings& settings) const {
  KeyedDigest digest(key_);
  addNumber(digest, settings.bridges.size());
  for (const Bridge& bridge : settings.bridges) {
    addText(digest, bridge.transport);
    addText(digest, bridge.address);
    addText(digest, bridge.line);
  }
  addNumber(digest, settings.proxy ? 1 : 0);
  if (settings.proxy) {
    addNumber(digest, static_cast<std::uint64_t>(settings.proxy->kind));
    addText(digest, settings.proxy->address);
    addText(digest, settings.proxy->username);
    addText(digest, settings.proxy->password);
  }
  addNumber(digest, settings.reachablePorts.size());
  for (const std::int64_t port : settings.reachablePorts) {
    addNumber(digest, static_cast<std::uint64_t>(port));
  }
  const Digest result = digest.finish();
  // Its buffer holds the last bytes added: the tail of a secret.
  wipeObject(digest);
  return result;
}

}  // namespace velmora
