// readRequest over a stream that arrives in arbitrary pieces must give, frame
// by frame, what a plain reading of the whole byte string gives.
//
// Input layout: byte 0 chooses the reader's buffer (bits 0-5: 1 to 63 bytes,
// 0 for the helper's 4096; bit 6: the stream fails instead of ending), byte 1
// is the number n of piece sizes that follow, then n bytes of piece sizes
// (each plus one, used in turn), then the stream itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/buffered_reader.h"
#include "base/byte_stream.h"
#include "channel/frame_reader.h"
#include "check.h"

namespace velmora::fuzz {
namespace {

const char* const kFailure = "read /dev/stdin: input/output error";

// Hands out the stream in the given piece sizes, then ends or fails.
class PiecewiseSource final : public ByteSource {
 public:
  PiecewiseSource(std::string_view stream, std::vector<std::size_t> pieces, bool fails)
      : stream_(stream), pieces_(std::move(pieces)), fails_(fails) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    require(!buffer.empty(), "no read asks for zero bytes");
    if (stream_.empty()) {
      require(!finished_, "no read after the stream ended or failed");
      finished_ = true;
      if (fails_) return fail(kFailure);
      return 0;
    }
    std::size_t n = pieces_.empty() ? stream_.size() : pieces_[next_++ % pieces_.size()];
    n = std::min({n, buffer.size(), stream_.size()});
    std::copy_n(stream_.data(), n, buffer.data());
    stream_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view stream_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
  bool fails_;
  bool finished_ = false;
};

// One outcome of readRequest, comparable with the plain reading's.
struct Outcome {
  std::optional<std::string> cmd;  // set for a request
  ReadFailure::Kind kind = ReadFailure::Kind::other;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome failure(ReadFailure::Kind kind, std::string error) { return {std::nullopt, kind, error}; }

// The frames of the whole stream, read without any buffering, up to the first failure.
std::vector<Outcome> plainReading(std::string_view stream, bool fails) {
  std::vector<Outcome> outcomes;
  auto ended = [&](bool inside) {
    if (fails) return failure(ReadFailure::Kind::other, kFailure);
    return inside ? failure(ReadFailure::Kind::truncated, "unexpected EOF")
                  : failure(ReadFailure::Kind::endOfInput, "EOF");
  };
  for (;;) {
    if (stream.size() < 4) {
      outcomes.push_back(ended(!stream.empty()));
      return outcomes;
    }
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i)
      size = (size << 8) | static_cast<unsigned char>(stream[static_cast<std::size_t>(i)]);
    stream.remove_prefix(4);
    if (size == 0 || size > kMaxRequestSize) {
      outcomes.push_back(
          failure(ReadFailure::Kind::other, "bad message size " + std::to_string(size)));
      return outcomes;
    }
    if (stream.size() < size) {
      outcomes.push_back(ended(!stream.empty()));
      return outcomes;
    }
    auto request = decodeRequest(stream.substr(0, size));
    stream.remove_prefix(size);
    if (!request) {
      outcomes.push_back(failure(ReadFailure::Kind::other, request.error().message()));
      return outcomes;
    }
    outcomes.push_back({request->Cmd, ReadFailure::Kind::other, ""});
  }
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const auto mode = static_cast<unsigned char>(input[0]);
  const std::size_t capacity = (mode & 0x3F) == 0 ? 4096 : (mode & 0x3F);
  const bool fails = (mode & 0x40) != 0;
  const std::size_t count =
      std::min<std::size_t>(static_cast<unsigned char>(input[1]), input.size() - 2);
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i)
    pieces.push_back(static_cast<unsigned char>(input[2 + i]) + 1u);
  const std::string_view stream = input.substr(2 + count);

  PiecewiseSource source(stream, pieces, fails);
  BufferedReader reader(source, capacity);
  std::vector<Outcome> outcomes;
  for (;;) {
    auto request = readRequest(reader);
    if (request) {
      outcomes.push_back({request->Cmd, ReadFailure::Kind::other, ""});
      continue;
    }
    outcomes.push_back(failure(request.error().kind, request.error().error.message()));
    break;
  }
  require(outcomes == plainReading(stream, fails), "pieces and buffer size change nothing");
  return 0;
}
