// The distributor's answers, from the bytes of the stream to what the readers
// hand on: readResponse gives the same outcome whatever pieces the stream
// comes in, never a body past its bound, and only its documented errors; each
// answer reader, given that body (or the input itself when it is not HTTP),
// keeps to its bounds and hands on no bridge line with a control byte.
//
// Input layout: byte 0 is the size of the stream's pieces (0: all at once),
// then the stream itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "check.h"
#include "distributor/distributor_messages.h"
#include "distributor/http_exchange.h"

namespace velmora::fuzz {
namespace {

using namespace velmora::distributor;

constexpr std::size_t kMaxBody = 4096;

class PiecewiseSource final : public ByteSource {
 public:
  PiecewiseSource(std::string_view stream, std::size_t piece) : stream_(stream), piece_(piece) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n =
        std::min({piece_ ? piece_ : stream_.size(), buffer.size(), stream_.size()});
    std::copy_n(stream_.data(), n, buffer.data());
    stream_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view stream_;
  std::size_t piece_;
};

Result<std::string> responseOf(std::string_view stream, std::size_t piece) {
  PiecewiseSource source(stream, piece);
  return readResponse(source, kMaxBody);
}

bool startsWithAny(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

void requireReaderError(const Error& error) {
  require(startsWithAny(
              error.message(),
              {"the distributor's answer is not what was asked for: ",
               "the distributor answered with error ", "the distributor could not read the request",
               "no transport works in that country", "the distributor does not know that country",
               "the answer to the picture was wrong"}),
          "a reader fails only with its documented errors");
}

void requireLines(const std::vector<std::string>& lines) {
  require(lines.size() <= kMaxBridgeLines, "at most kMaxBridgeLines lines");
  for (const std::string& line : lines) {
    require(line.size() <= kMaxBridgeLine, "no line longer than kMaxBridgeLine");
    require(std::ranges::none_of(
                line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
            "no control byte in a line");
  }
}

void readEveryAnswer(std::string_view json) {
  if (auto settings = readSettingsAnswer(json)) {
    require(settings->settings.size() <= kMaxSettings, "at most kMaxSettings settings");
    for (const BridgeSetting& setting : settings->settings) requireLines(setting.lines);
  } else {
    requireReaderError(settings.error());
  }
  if (auto builtin = readBuiltinBridgesAnswer(json)) {
    require(!builtin->contains("meek") && !builtin->contains("meek-azure"), "meek is meek_lite");
    for (const auto& [transport, lines] : *builtin) requireLines(lines);
  } else {
    requireReaderError(builtin.error());
  }
  if (auto countries = readCountriesAnswer(json)) {
    require(countries->size() <= kMaxCountries, "at most kMaxCountries countries");
  } else {
    requireReaderError(countries.error());
  }
  if (auto challenge = readChallengeAnswer(json)) {
    require(challenge->image.size() <= kMaxImage, "no picture past kMaxImage");
  } else {
    requireReaderError(challenge.error());
  }
  if (auto lines = readSolutionAnswer(json)) {
    requireLines(*lines);
  } else {
    requireReaderError(lines.error());
  }
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::fuzz;
  if (size == 0) return 0;
  const std::size_t piece = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto whole = responseOf(stream, 0);
  const auto pieces = responseOf(stream, piece);
  require(whole.has_value() == pieces.has_value(), "the pieces do not change success");
  if (whole) {
    require(*whole == *pieces, "the pieces do not change the body");
    require(whole->size() <= kMaxBody, "no body past its bound");
    readEveryAnswer(*whole);
  } else {
    require(whole.error().message() == pieces.error().message(),
            "the pieces do not change the error");
    require(startsWithAny(whole.error().message(),
                          {"the distributor answered HTTP ", "the distributor's answer ended early",
                           "the distributor's answer is larger than ",
                           "the distributor's answer is not HTTP: "}),
            "readResponse fails only with its documented errors");
    readEveryAnswer(stream);
  }
  return 0;
}
