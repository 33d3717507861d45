#include "channel/output_writer.h"

#include <string>

#include "channel/frame.h"

namespace velmora {

void OutputWriter::send(const Event& event) {
  const std::string json = encodeEvent(event);
  const auto header = frameHeader(static_cast<std::uint32_t>(json.size()));
  std::lock_guard lock(mu_);
  write(std::string_view(header.data(), header.size()));
  write(json);
  flush();
}

void OutputWriter::write(std::string_view data) {
  while (!failed_ && !data.empty()) {
    if (buffer_.empty() && data.size() >= kCapacity) {
      failed_ = !sink_.writeAll(data);  // too big to buffer: straight through
      return;
    }
    const std::size_t n = std::min(kCapacity - buffer_.size(), data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    data.remove_prefix(n);
    if (buffer_.size() == kCapacity) flush();
  }
}

void OutputWriter::flush() {
  if (!failed_ && !buffer_.empty()) {
    failed_ = !sink_.writeAll(std::string_view(buffer_.data(), buffer_.size()));
  }
  buffer_.clear();
}

void send(const Event& event) {
  // Created on first use and never destroyed: background threads may still
  // send while the process ends.
  static platform::File* const standardOutput = new platform::File(platform::File::standardOutput());
  static OutputWriter* const writer = new OutputWriter(*standardOutput);
  writer->send(event);
}

}  // namespace velmora
