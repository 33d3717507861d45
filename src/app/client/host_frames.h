#pragma once

// Frames between a browser and its native-messaging host, seen from the
// browser's side: requests out, events in. Same layout as channel/'s: a 4-byte
// little-endian length, then that many bytes of JSON.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/buffered_reader.h"
#include "channel/frame_reader.h"

namespace velmora::client {

// The most a browser accepts from a host in one message.
inline constexpr std::uint32_t kMaxEventSize = 1024 * 1024;

std::string frameOf(std::string_view body);

// Reads exactly one frame's body: 1 to kMaxEventSize bytes. Failures as the
// helper's readRequest reports them ("EOF", "unexpected EOF", "bad message size N").
std::expected<std::string, ReadFailure> readEventFrame(BufferedReader& input);

}  // namespace velmora::client
