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

  enum class LineEnd { delimiter, endOfStream, tooLong };
  // Like readUntil, but appends at most `limit` bytes: tooLong when that many
  // came without the delimiter. A peer's endless line then costs `limit`
  // bytes and returns as soon as they are there.
  Result<LineEnd> readLine(char delimiter, std::string& line, std::size_t limit);

 private:
  // Refills an empty buffer; false at the end of the stream.
  Result<bool> fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velmora
