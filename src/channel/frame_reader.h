#pragma once

// Request frames from the extension: 1 to 65536 bytes of JSON each.

#include <cstdint>
#include <expected>

#include "base/buffered_reader.h"
#include "channel/frame.h"
#include "channel/request.h"

namespace velmora {

inline constexpr std::uint32_t kMaxRequestSize = 65536;

// Reads exactly one frame and decodes its body. After a bad length the body
// is left unread.
std::expected<Request, ReadFailure> readRequest(BufferedReader& input);

}  // namespace velmora
