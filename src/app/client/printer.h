#pragma once

// The client's standard output and error, shared by the thread that reads the
// host's events and the one that sends commands. Every write is whole.

#include <string>
#include <string_view>

#include "app/client/human_form.h"
#include "base/mutex.h"
#include "platform/file.h"

namespace velmora::client {

class Printer {
 public:
  // `human` false: each event body as one line of JSON, the client's own
  // reports on standard error. `redraw`: see HumanForm.
  Printer(bool human, bool redraw)
      : human_(human),
        form_(redraw),
        out_(platform::StandardStream::output()),
        err_(platform::StandardStream::error()) {}

  // An event as the host sent it.
  void event(std::string_view body);
  // A request about to be sent (shown in the human form only).
  void sending(std::string_view request);
  // How things went: on standard output in the human form, else on standard error.
  void report(std::string_view text);
  // Something that went wrong: always on standard error.
  void problem(std::string_view text);
  // Ends an open progress line.
  void finish();

 private:
  const bool human_;
  Mutex mu_;
  HumanForm form_ GUARDED_BY(mu_);
  platform::StandardStream out_;
  platform::StandardStream err_;
};

}  // namespace velmora::client
