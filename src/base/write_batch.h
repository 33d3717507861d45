#pragma once

// Writes that may wait, whole and in order, so that a burst goes out in one
// write: what the output writer does with frames and the log with entries.
// Not thread-safe: its owner's lock guards it.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora {

class WriteBatch {
 public:
  enum class When { now, atTheBound };

  explicit WriteBatch(std::size_t bound) : bound_(bound) {}

  // Puts `bytes` behind those waiting and writes them all to `sink` now, or
  // only once they reach the bound. Empty `bytes` now writes what waits, if
  // anything. The sink's error when a write failed; what it held is gone.
  Result<void> add(ByteSink& sink, std::string_view bytes, When when) {
    if (held_.empty() && when == When::now) {
      return bytes.empty() ? Result<void>{} : sink.writeAll(bytes);
    }
    held_ += bytes;
    if (when == When::atTheBound && held_.size() < bound_) return {};
    Result<void> written = sink.writeAll(held_);
    held_.clear();  // keeps its capacity for the next burst
    return written;
  }

 private:
  const std::size_t bound_;
  std::string held_;
};

}  // namespace velmora
