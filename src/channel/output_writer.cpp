#include "channel/output_writer.h"

#include <string>

#include "channel/frame.h"
#include "platform/file.h"

namespace velmora {

using When = WriteBatch::When;

void OutputWriter::send(const Event& event) { add(frameOf(encodeEvent(event)), When::now); }

void OutputWriter::hold(const Event& event) { add(frameOf(encodeEvent(event)), When::atTheBound); }

void OutputWriter::writeHeld() { add({}, When::now); }

void OutputWriter::add(std::string_view frame, When when) {
  std::function<void(const Error&)> report;
  Result<void> written;
  {
    MutexLock lock(mu_);
    if (failed_) return;
    written = held_.add(sink_, frame, when);
    if (written) return;
    failed_ = true;
    report = failureHandler_;
  }
  if (report) report(written.error());
}

void OutputWriter::onFailure(std::function<void(const Error&)> handler) {
  MutexLock lock(mu_);
  failureHandler_ = std::move(handler);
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
