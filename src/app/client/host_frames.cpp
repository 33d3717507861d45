#include "app/client/host_frames.h"

#include <array>

namespace velmora::client {

std::string frameOf(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  out += body;
  return out;
}

std::expected<std::string, ReadFailure> readEventFrame(BufferedReader& input) {
  auto readFull = [&](std::span<char> out) -> std::expected<void, ReadFailure> {
    auto n = input.readExactly(out);
    if (!n) return std::unexpected(ReadFailure{ReadFailure::Kind::other, n.error()});
    if (*n == out.size()) return {};
    if (*n == 0) return std::unexpected(ReadFailure{ReadFailure::Kind::endOfInput, Error("EOF")});
    return std::unexpected(ReadFailure{ReadFailure::Kind::truncated, Error("unexpected EOF")});
  };
  std::array<char, 4> header;
  if (auto ok = readFull(header); !ok) return std::unexpected(ok.error());
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) {
    size = (size << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
  }
  if (size == 0 || size > kMaxEventSize) {
    return std::unexpected(
        ReadFailure{ReadFailure::Kind::other, Error("bad message size " + std::to_string(size))});
  }
  std::string body(size, '\0');
  // The body was announced: ending before it is a truncated frame too.
  if (auto ok = readFull(body); !ok) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::truncated, ok.error().error});
  }
  return body;
}

}  // namespace velmora::client
