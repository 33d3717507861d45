#include "channel/output_writer.h"

#include <string>

#include "channel/frame.h"
#include "platform/file.h"

namespace velmora {

void OutputWriter::send(const Event& event) {
  const std::string frame = frameOf(encodeEvent(event));
  std::lock_guard lock(mu_);
  if (!failed_) failed_ = !sink_.writeAll(frame);
}

OutputWriter& standardOutputWriter() {
  // Created on first use and never destroyed: background threads may still
  // send while the process ends.
  static platform::StandardStream* const standardOutput =
      new platform::StandardStream(platform::StandardStream::output());
  static OutputWriter* const writer = new OutputWriter(*standardOutput);
  return *writer;
}

}  // namespace velmora
