#pragma once

// Events as a person reads them: a progress bar with Tor's summaries, the
// SOCKS port, versions, outcomes and errors in words. Any other event is shown
// with all its members, so nothing a host sends is hidden.

#include <cstddef>
#include <string>
#include <string_view>

#include "channel/event.h"

namespace velmora::client {

class HumanForm {
 public:
  // With `redraw`, progress is one line drawn again in place (for a terminal);
  // otherwise each progress event is a line of its own.
  explicit HumanForm(bool redraw) : redraw_(redraw) {}

  // The text to write for each item, line ends included. A progress line
  // being redrawn is ended before anything else is written.
  std::string event(const Event& event);
  std::string undecodable(std::string_view body, std::string_view reason);
  std::string note(std::string_view text);
  // Ends a progress line being redrawn, if any.
  std::string finish();

 private:
  std::string progress(std::int64_t percent, std::string_view summary);
  std::string line(const std::string& text);

  const bool redraw_;
  std::size_t openWidth_ = 0;  // the width of the progress line being redrawn; 0: none
};

// The bar alone: "[#####---------------]  25 %".
std::string progressBar(std::int64_t percent);

}  // namespace velmora::client
