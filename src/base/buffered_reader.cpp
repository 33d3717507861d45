#include "base/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
  auto end = readLine(delimiter, line, std::numeric_limits<std::size_t>::max());
  if (!end) return std::unexpected(end.error());
  return *end == LineEnd::delimiter;
}

Result<BufferedReader::LineEnd> BufferedReader::readLine(char delimiter, std::string& line,
                                                         std::size_t limit) {
  for (std::size_t taken = 0;;) {
    if (taken == limit) return LineEnd::tooLong;
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return LineEnd::endOfStream;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = std::min(end_ - begin_, limit - taken);
    const auto* found = static_cast<const char*>(std::memchr(start, delimiter, available));
    const std::size_t n = found ? static_cast<std::size_t>(found - start) + 1 : available;
    line.append(start, n);
    begin_ += n;
    taken += n;
    if (found) return LineEnd::delimiter;
  }
}

}  // namespace velmora
