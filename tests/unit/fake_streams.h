#pragma once

// Byte streams for tests: a source that hands out given chunks, and a sink that
// records every write. Either can be told to fail.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora {

// Hands out the chunks in order; one read returns at most the rest of the
// current chunk. After the last chunk it reports the end of the stream, or
// fails with `failure` when one is given.
class ChunkSource final : public ByteSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks,
                       std::optional<std::string> failure = std::nullopt)
      : chunks_(std::move(chunks)), failure_(std::move(failure)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    // An empty chunk would read as the end of the stream.
    while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == chunks_.size()) {
      if (failure_) return fail(*failure_);
      return 0;
    }
    const std::string& chunk = chunks_[next_];
    const std::size_t n = std::min(buffer.size(), chunk.size() - offset_);
    std::memcpy(buffer.data(), chunk.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::vector<std::string> chunks_;
  std::optional<std::string> failure_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// `data` cut into pieces of `size` bytes (the last one may be shorter).
inline std::vector<std::string> piecesOf(std::string_view data, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < data.size(); i += size) {
    pieces.emplace_back(data.substr(i, size));
  }
  return pieces;
}

// Records each successful write as one entry. With a limit, the writes after
// the first `limit` ones fail.
class RecordingSink final : public ByteSink {
 public:
  RecordingSink() = default;
  explicit RecordingSink(std::size_t limit) : limit_(limit) {}

  Result<void> writeAll(std::string_view data) override {
    std::lock_guard lock(mu_);
    ++attempts_;
    if (limit_ && writes_.size() >= *limit_) return fail("write /dev/stdout: broken pipe");
    writes_.emplace_back(data);
    return {};
  }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }

  // Every write attempt, failed ones included.
  std::size_t attempts() const {
    std::lock_guard lock(mu_);
    return attempts_;
  }

  std::string bytes() const {
    std::lock_guard lock(mu_);
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::size_t> limit_;
  std::vector<std::string> writes_;
  std::size_t attempts_ = 0;
};

// Hands the writes of an owner that takes its sink (the logger) to a sink the
// test keeps.
class ForwardingSink final : public ByteSink {
 public:
  explicit ForwardingSink(RecordingSink& to) : to_(to) {}
  Result<void> writeAll(std::string_view data) override { return to_.writeAll(data); }

 private:
  RecordingSink& to_;
};

}  // namespace velmora
