#pragma once

// Frames of the native-messaging stream, the same in both directions: a 4-byte
// little-endian length, then that many bytes of JSON.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/buffered_reader.h"
#include "base/error.h"

namespace velmora {

struct ReadFailure {
  enum class Kind {
    endOfInput,  // the input ended before a header or before a body began
    truncated,   // the input ended inside a header or a body
    other,       // a bad length, a body that does not decode, a failed read
  };
  Kind kind;
  Error error;
};

std::array<char, 4> frameHeader(std::uint32_t size);

// The header and the body: one whole frame.
std::string frameOf(std::string_view body);

// Reads one frame whose length is 1 to maxSize ("bad message size N"
// otherwise, with the body left unread) and returns its body.
std::expected<std::string, ReadFailure> readFrame(BufferedReader& input, std::uint32_t maxSize);

}  // namespace velmora
