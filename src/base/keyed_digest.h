#pragma once

// HMAC-SHA-256 (RFC 2104 over FIPS 180-4): a digest that tells two values
// apart without keeping either, keyed so that nobody without the key can
// test a guess against it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmora {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of bytes added in any pieces. Plain data, so that a caller can wipe
// what it held of the input.
struct Sha256 {
  std::array<std::uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block{};  // the input not yet compressed
  std::uint64_t length = 0;              // bytes added in all

  void add(std::span<const std::uint8_t> bytes);
  // The digest; the object is spent afterwards.
  Digest finish();
};

class KeyedDigest {
 public:
  // Keys longer than a block are hashed first, as HMAC says.
  explicit KeyedDigest(std::span<const std::uint8_t> key);

  void add(std::span<const std::uint8_t> bytes) { inner_.add(bytes); }
  void add(std::string_view text) {
    add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The digest; the object is spent afterwards.
  Digest finish();

 private:
  Sha256 inner_;
  Sha256 outer_;
};

}  // namespace velmora
