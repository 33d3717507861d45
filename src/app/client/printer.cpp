#include "app/client/printer.h"

#include "channel/event_decoder.h"

namespace velmora::client {

namespace {
const std::string kPrefix = "velmora-tor-client: ";
}  // namespace

// Output errors are ignored: a reader that went away cannot be told.
void Printer::event(std::string_view body) {
  MutexLock lock(mu_);
  if (!human_) {
    (void)out_.writeAll(std::string(body) + "\n");
    return;
  }
  const Result<Event> event = decodeEvent(body);
  (void)out_.writeAll(event ? form_.event(*event)
                            : form_.undecodable(body, event.error().message()));
}

void Printer::sending(std::string_view request) {
  if (!human_) return;
  MutexLock lock(mu_);
  (void)out_.writeAll(form_.note("> " + std::string(request)));
}

void Printer::report(std::string_view text) {
  MutexLock lock(mu_);
  if (human_) {
    (void)out_.writeAll(form_.note(text));
  } else {
    (void)err_.writeAll(kPrefix + std::string(text) + "\n");
  }
}

void Printer::problem(std::string_view text) {
  MutexLock lock(mu_);
  if (human_) (void)out_.writeAll(form_.finish());
  (void)err_.writeAll(kPrefix + std::string(text) + "\n");
}

void Printer::finish() {
  MutexLock lock(mu_);
  (void)out_.writeAll(form_.finish());
}

}  // namespace velmora::client
