#pragma once

// Buffered reading over a byte stream: exact-size reads (frames) and reads up
// to a delimiter (control-port replies). Bytes read ahead stay for the next call.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/byte_stream.h"

namespace velmora {

class BufferedReader {
 public:
  BufferedReader(ByteSource& source, std::size_t capacity) : source_(source), buffer_(capacity) {}

  // Fills `out` completely. Returns how many bytes were filled: less than
  // out.size() only when the stream ended first.
  Result<std::size_t> readExactly(std::span<char> out);

  // Appends bytes up to and including `delimiter` to `line`. Returns true when
  // the delimiter was found, false when the stream ended before it.
  Result<bool> readUntil(char delimiter, std::string& line);

 private:
  // Refills an empty buffer; false at the end of the stream.
  Result<bool> fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmora
