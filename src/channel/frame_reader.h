#pragma once

// Request frames from the extension: a 4-byte little-endian length (1 to
// 65536) followed by that many bytes of JSON.

#include <cstdint>
#include <expected>

#include "base/buffered_reader.h"
#include "base/error.h"
#include "channel/request.h"

namespace velmora {

inline constexpr std::uint32_t kMaxRequestSize = 65536;

struct ReadFailure {
  enum class Kind {
    endOfInput,  // the input ended before a header or before a body began
    truncated,   // the input ended inside a header or a body
    other,       // a bad length, a body that does not decode, a failed read
  };
  Kind kind;
  Error error;
};

// Reads exactly one frame and decodes its body. After a bad length the body
// is left unread.
std::expected<Request, ReadFailure> readRequest(BufferedReader& input);

}  // namespace velmora
