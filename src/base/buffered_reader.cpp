#include "base/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace velmora {

Result<bool> BufferedReader::fill() {
  begin_ = end_ = 0;
  auto n = source_.read(buffer_);
  if (!n) return std::unexpected(n.error());
  end_ = *n;
  return *n > 0;
}

Result<std::size_t> BufferedReader::readExactly(std::span<char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (begin_ == end_) {
      // Large reads bypass the buffer.
      if (out.size() - filled >= buffer_.size()) {
        auto n = source_.read(out.subspan(filled));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return filled;
        filled += *n;
        continue;
      }
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return filled;
    }
    const std::size_t n = std::min(out.size() - filled, end_ - begin_);
    std::memcpy(out.data() + filled, buffer_.data() + begin_, n);
    begin_ += n;
    filled += n;
  }
  return filled;
}

Result<bool> BufferedReader::readUntil(char delimiter, std::string& line) {
  for (;;) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return false;
    }
    const char* start = buffer_.data() + begin_;
    const auto* found = static_cast<const char*>(std::memchr(start, delimiter, end_ - begin_));
    const std::size_t n = found ? static_cast<std::size_t>(found - start) + 1 : end_ - begin_;
    line.append(start, n);
    begin_ += n;
    if (found) return true;
  }
}

}  // namespace velmora
