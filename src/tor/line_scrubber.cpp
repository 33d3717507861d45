#include "tor/line_scrubber.h"

#include <cstddef>
#include <optional>

#include "base/text.h"

namespace velmora {
namespace {

constexpr std::size_t kFingerprintDigits = 40;
// An ed25519 key in base64 without its padding.
constexpr std::size_t kEd25519Base64Length = 43;
constexpr std::string_view kDescriptorNickname = "new bridge descriptor '";

bool isAlphanumeric(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isBase64(char c) { return isAlphanumeric(c) || c == '+' || c == '/'; }
bool isAddressByte(char c) { return isHexDigit(c) || c == ':' || c == '.'; }

// The length of the run of bytes from `from` for which `is` holds.
template <typename Is>
std::size_t runLength(std::string_view text, std::size_t from, Is&& is) {
  std::size_t end = from;
  while (end < text.size() && is(text[end])) ++end;
  return end - from;
}

// Where a dotted quad starting at `from` ends, and its first number.
struct DottedQuad {
  std::size_t end;
  int first;
};
std::optional<DottedQuad> dottedQuadAt(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  int first = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos == text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t digits = runLength(text, pos, isDigit);
    if (digits == 0 || digits > 3) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) value = value * 10 + (text[i] - '0');
    if (value > 255) return std::nullopt;
    if (part == 0) first = value;
    pos += digits;
  }
  return DottedQuad{pos, first};
}

bool isDottedQuad(std::string_view text) {
  const auto quad = dottedQuadAt(text, 0);
  return quad && quad->end == text.size();
}

// RFC 4291 text: eight groups of one to four hex digits, "::" once for a run
// of zero groups, and a dotted quad for the last two groups.
bool isIPv6(std::string_view text) {
  std::size_t groups = 0;
  bool compressed = false;
  if (text.starts_with("::")) {
    compressed = true;
    text.remove_prefix(2);
  } else if (text.starts_with(":")) {
    return false;
  }
  while (!text.empty()) {
    const std::size_t digits = runLength(text, 0, isHexDigit);
    if (digits < text.size() && text[digits] == '.') {
      if (!isDottedQuad(text)) return false;
      groups += 2;
      break;
    }
    if (digits == 0 || digits > 4) return false;
    ++groups;
    text.remove_prefix(digits);
    if (text.starts_with("::")) {
      if (compressed) return false;
      compressed = true;
      text.remove_prefix(2);
    } else if (text.starts_with(":")) {
      text.remove_prefix(1);
      if (text.empty()) return false;
    } else if (!text.empty()) {
      return false;
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

class Scrubber {
 public:
  explicit Scrubber(std::string_view line) : line_(line) { out_.reserve(line.size()); }

  std::string run() && {
    while (pos_ < line_.size()) {
      if (!descriptorNickname() && !bracketed() && !fingerprint() && !ipv4() && !bareIPv6()) {
        out_ += line_[pos_++];
      }
    }
    return std::move(out_);
  }

 private:
  char at(std::size_t pos) const { return pos < line_.size() ? line_[pos] : '\0'; }
  // A word may start here: the byte before it is no letter or digit.
  bool atWordStart() const { return pos_ == 0 || !isAlphanumeric(line_[pos_ - 1]); }
  // A word ending before `end` is whole: no letter or digit follows it.
  bool endsWord(std::size_t end) const { return !isAlphanumeric(at(end)); }

  void scrubUntil(std::size_t end) {
    out_ += kScrubbed;
    pos_ = end;
  }
  // `end`, or past the ":port" that follows it.
  std::size_t withPort(std::size_t end) const {
    if (at(end) != ':') return end;
    const std::size_t digits = runLength(line_, end + 1, isDigit);
    return digits >= 1 && digits <= 5 && endsWord(end + 1 + digits) ? end + 1 + digits : end;
  }

  // Tor's nicknames are letters and digits only.
  bool descriptorNickname() {
    if (!line_.substr(pos_).starts_with(kDescriptorNickname)) return false;
    const std::size_t start = pos_ + kDescriptorNickname.size();
    const std::size_t length = runLength(line_, start, isAlphanumeric);
    if (length == 0 || at(start + length) != '\'') return false;
    out_ += kDescriptorNickname;
    scrubUntil(start + length);
    return true;
  }

  // "[IPv6]" with its port, or "[ed25519 identity]".
  bool bracketed() {
    if (line_[pos_] != '[') return false;
    const std::size_t inside = pos_ + 1;
    const std::size_t length =
        runLength(line_, inside, [](char c) { return isBase64(c) || c == ':' || c == '.'; });
    const std::size_t close = inside + length;
    if (at(close) != ']') return false;
    const std::string_view content = line_.substr(inside, length);
    if (isIPv6(content)) {
      scrubUntil(withPort(close + 1));
      return true;
    }
    if (length == kEd25519Base64Length && runLength(content, 0, isBase64) == length) {
      scrubUntil(close + 1);
      return true;
    }
    return false;
  }

  bool fingerprint() {
    if (!atWordStart()) return false;
    const std::size_t digits = pos_ + (line_[pos_] == '$' ? 1 : 0);
    if (runLength(line_, digits, isHexDigit) != kFingerprintDigits) return false;
    std::size_t end = digits + kFingerprintDigits;
    if (!endsWord(end)) return false;
    if ((at(end) == '~' || at(end) == '=') && isAlphanumeric(at(end + 1))) {
      end += 1 + runLength(line_, end + 1, isAlphanumeric);
    }
    scrubUntil(end);
    return true;
  }

  bool ipv4() {
    if (!atWordStart() || (pos_ > 0 && line_[pos_ - 1] == '.') || !isDigit(line_[pos_])) {
      return false;
    }
    const auto quad = dottedQuadAt(line_, pos_);
    if (!quad || !endsWord(quad->end) || (at(quad->end) == '.' && isDigit(at(quad->end + 1)))) {
      return false;
    }
    if (quad->first == 0) {
      out_ += line_.substr(pos_, quad->end - pos_);
      pos_ = quad->end;
      return true;
    }
    scrubUntil(withPort(quad->end));
    return true;
  }

  bool bareIPv6() {
    if (!atWordStart() || (pos_ > 0 && isAddressByte(line_[pos_ - 1])) ||
        !isAddressByte(line_[pos_])) {
      return false;
    }
    std::size_t end = pos_ + runLength(line_, pos_, isAddressByte);
    // Punctuation after the address is not part of it: "at 2001:db8::1."
    while (end > pos_ && line_[end - 1] == '.') --end;
    if (end - pos_ >= 2 && line_[end - 1] == ':' && line_[end - 2] != ':') --end;
    if (!endsWord(end) || !isIPv6(line_.substr(pos_, end - pos_))) return false;
    scrubUntil(end);
    return true;
  }

  std::string_view line_;
  std::size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::string scrubBridgeSecrets(std::string_view line) { return Scrubber(line).run(); }

}  // namespace velmora
