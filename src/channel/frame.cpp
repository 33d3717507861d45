#include "channel/frame.h"

namespace velmora {
namespace {

std::unexpected<ReadFailure> failure(ReadFailure::Kind kind, std::string text) {
  return std::unexpected(ReadFailure{kind, Error(std::move(text))});
}

// Reads exactly out.size() bytes; ending before the first byte is the end of
// the input, ending after it a truncated frame.
std::expected<void, ReadFailure> readFull(BufferedReader& input, std::span<char> out) {
  auto n = input.readExactly(out);
  if (!n) return std::unexpected(ReadFailure{ReadFailure::Kind::other, n.error()});
  if (*n == out.size()) return {};
  if (*n == 0) return failure(ReadFailure::Kind::endOfInput, "EOF");
  return failure(ReadFailure::Kind::truncated, "unexpected EOF");
}

}  // namespace

std::array<char, 4> frameHeader(std::uint32_t size) {
  return {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
          static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
}

std::string frameOf(std::string_view body) {
  const auto header = frameHeader(static_cast<std::uint32_t>(body.size()));
  std::string frame(header.begin(), header.end());
  frame += body;
  return frame;
}

std::expected<std::string, ReadFailure> readFrame(BufferedReader& input, std::uint32_t maxSize) {
  std::array<char, 4> header;
  if (auto ok = readFull(input, header); !ok) return std::unexpected(ok.error());
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) {
    size = (size << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
  }
  if (size == 0 || size > maxSize) {
    return failure(ReadFailure::Kind::other, "bad message size " + std::to_string(size));
  }
  std::string body(size, '\0');
  if (auto ok = readFull(input, body); !ok) return std::unexpected(ok.error());
  return body;
}

}  // namespace velmora
