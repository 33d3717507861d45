// encodeEvent on any map: the text is one compact JSON object in valid UTF-8
// with no raw control byte, '<', '>', '&', U+2028 or U+2029, and the strict
// event decoder reads it back to the same map, each byte outside a valid
// UTF-8 sequence in a key or a string read back as U+FFFD.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel/event.h"
#include "channel/event_decoder.h"
#include "check.h"

namespace velmora::fuzz {
namespace {

// The length of the valid UTF-8 sequence at the start of `text`, 0 if none
// (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF).
std::size_t validSequence(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return i < text.size() && b(i) >= low && b(i) <= high;
  };
  const unsigned lead = b(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// The text as the encoder promises it comes back: each stray byte as U+FFFD.
std::string asReadBack(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t n = validSequence(text);
    out += n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(0, n);
    text.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

void requireSafeText(std::string_view json) {
  require(json.size() >= 2 && json.front() == '{' && json.back() == '}', "one object");
  while (!json.empty()) {
    const std::size_t n = validSequence(json);
    require(n != 0, "valid UTF-8 throughout");
    const std::string_view sequence = json.substr(0, n);
    require(n > 1 || (static_cast<unsigned char>(sequence[0]) >= 0x20 && sequence[0] != '<' &&
                      sequence[0] != '>' && sequence[0] != '&'),
            "no raw control byte, '<', '>' or '&'");
    require(sequence != "\xE2\x80\xA8" && sequence != "\xE2\x80\xA9", "no raw U+2028 or U+2029");
    json.remove_prefix(n);
  }
}

}  // namespace
}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  FuzzedDataProvider input(data, size);
  Event event;
  Event expected;
  bool keysStayDistinct = true;
  while (input.remaining_bytes() > 0) {
    std::string key = input.ConsumeRandomLengthString(64);
    EventValue value;
    EventValue readBack;
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: {
        std::string text = input.ConsumeRandomLengthString(256);
        readBack = asReadBack(text);
        value = std::move(text);
        break;
      }
      case 1: value = readBack = input.ConsumeIntegral<std::int64_t>(); break;
      case 2: value = readBack = input.ConsumeBool(); break;
      case 3: {
        std::vector<std::string> texts(input.ConsumeIntegralInRange<std::size_t>(0, 4));
        std::vector<std::string> backs;
        for (auto& text : texts) backs.push_back(asReadBack(text = input.ConsumeRandomLengthString(64)));
        value = std::move(texts);
        readBack = std::move(backs);
        break;
      }
      default: {
        // One object with one string under a fixed key: lists of objects
        // are never empty, and their keys are the helper's own names.
        std::string text = input.ConsumeRandomLengthString(64);
        readBack = EventObjects{{{{"k", asReadBack(text)}}}};
        value = EventObjects{{{{"k", std::move(text)}}}};
        break;
      }
    }
    if (!event.emplace(key, value).second) continue;
    keysStayDistinct = expected.emplace(asReadBack(key), readBack).second && keysStayDistinct;
  }

  const std::string json = encodeEvent(event);
  requireSafeText(json);
  // Two keys that differ only in stray bytes become one key twice, which no
  // strict decoder accepts; the helper's keys are fixed ASCII names.
  if (!keysStayDistinct) return 0;
  const auto decoded = decodeEvent(json);
  require(decoded.has_value(), "the strict decoder accepts the text");
  require(*decoded == expected, "the strict decoder reads back the same map");
  return 0;
}
