#pragma once

// Splits a byte stream into lines: a line ends at "\n", one "\r" before it is
// dropped, and a last piece without "\n" is a line at the end of the stream.
// A line may hold at most `limit` bytes before its line feed.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// The longest line of Tor's output that the helper reads.
inline constexpr std::size_t kMaxTorLineLength = 65535;

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t limit) : limit_(limit) {}

  // Hands every complete line in `data` to `onLine`. Returns false once a line
  // grew past the limit; nothing more is handed over after that.
  template <typename OnLine>
  bool feed(std::string_view data, OnLine&& onLine) {
    while (!data.empty()) {
      const std::size_t end = data.find('\n');
      const std::string_view piece = data.substr(0, end);
      if (pending_.size() + piece.size() > limit_) return false;
      if (end == std::string_view::npos) {
        pending_ += piece;
        return true;
      }
      if (pending_.empty()) {
        onLine(withoutCarriageReturn(piece));
      } else {
        pending_ += piece;
        onLine(withoutCarriageReturn(pending_));
        pending_.clear();
      }
      data.remove_prefix(end + 1);
    }
    return true;
  }

  // At the end of the stream: the last piece, if any, is a line.
  template <typename OnLine>
  void finish(OnLine&& onLine) {
    if (!pending_.empty()) onLine(withoutCarriageReturn(pending_));
    pending_.clear();
  }

 private:
  static std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::size_t limit_;
  std::string pending_;
};

}  // namespace velmora
