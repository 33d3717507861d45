/*
 * Recognises two shapes of log line by matching them from the left, piece by piece. A Reader holds
 * the position; each matcher makes its own, passes it through timeStamp and chains further steps,
 * so that the first mismatch ends in nullopt. A failed step may leave the position partway, so a
 * Reader is of no use after a failure.
 */
#include "bootstrap_line.h"

#include <cstddef>

#include "base/text.h"

namespace velmora {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// Reads the line from its start, one fixed piece after another.
class Reader {
 public:
  explicit Reader(std::string_view line) : line_(line) {}

  bool literal(std::string_view text) {
    if (!line_.substr(pos_).starts_with(text)) return false;
    pos_ += text.size();
    return true;
  }
  template <typename Is>
  bool one(Is&& is) {
    if (pos_ == line_.size() || !is(line_[pos_])) return false;
    ++pos_;
    return true;
  }
  bool digits(int count) {
    for (int i = 0; i < count; ++i) {
      if (!one(isDigit)) return false;
    }
    return true;
  }
  // Between `least` and `most` digits, and their value.
  std::optional<std::int64_t> number(int least, int most) {
    std::int64_t value = 0;
    int count = 0;
    // Stops at `most` even if more digits follow, and the next literal then refuses them:
    // number(1, 3) reads 100 from "1000% (", and "% (" fails on the 0 left over.
    while (count < most && pos_ < line_.size() && isDigit(line_[pos_])) {
      value = value * 10 + (line_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count < least) return std::nullopt;
    return value;
  }
  template <typename Is>
  bool some(Is&& is) {
    if (!one(is)) return false;
    // Greedy, so the piece that follows must start with a byte that `is` refuses.
    while (one(is)) {}
    return true;
  }
  std::string_view rest() const { return line_.substr(pos_); }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// "Jan 02 23:08:21.000": strftime's "%b %d %H:%M:%S" in the C locale, then
// the milliseconds.
bool timeStamp(Reader& in) {
  // Checks the shape, not the calendar: "Xyz 99 99:99:99.999" passes too.
  return in.one(isUpper) && in.one(isLower) && in.one(isLower) && in.literal(" ") && in.digits(2) &&
         in.literal(" ") && in.digits(2) && in.literal(":") && in.digits(2) && in.literal(":") &&
         in.digits(2) && in.literal(".") && in.digits(3);
}

bool isTagByte(char c) { return isLower(c) || c == '_'; }

}  // namespace

std::optional<BootstrapProgress> matchBootstrapLine(std::string_view line) {
  Reader in(line);
  if (!timeStamp(in) || !in.literal(" [notice] Bootstrapped ")) return std::nullopt;
  const std::optional<std::int64_t> percent = in.number(1, 3);
  if (!percent || !in.literal("% (") || !in.some(isTagByte) || !in.literal("): ")) {
    return std::nullopt;
  }
  const std::string_view summary = in.rest();
  // The summary runs to the end of the text, so the caller must pass one line without its newline.
  if (summary.find('\n') != std::string_view::npos) return std::nullopt;
  return BootstrapProgress{*percent, summary};
}

std::optional<TorMessage> matchTorMessage(std::string_view line) {
  Reader in(line);
  if (!timeStamp(in) || !in.literal(" [")) return std::nullopt;
  const std::string_view afterBracket = in.rest();
  if (!in.some(isLower) || !in.literal("] ")) return std::nullopt;
  // The Reader has already matched lowercase letters and then "] ", so find stops at that bracket:
  // "warn] text" gives warn. A bootstrap line matches here as well, with the level notice.
  const std::string_view level = afterBracket.substr(0, afterBracket.find(']'));
  return TorMessage{level, in.rest()};
}

}  // namespace velmora
