#pragma once

// Byte streams in both directions, as the readers and writers above the
// system see them; platform::File is one of each.

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace velmora {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads what is available, at most buffer.size() bytes. 0 means the stream
  // ended; a peer that closed its end of a pipe counts as an ended stream.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails.
  virtual Result<void> writeAll(std::string_view data) = 0;
};

}  // namespace velmora
