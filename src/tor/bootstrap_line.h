#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora {

struct BootstrapProgress {
  std::int64_t percent;
  std::string_view summary;  // points into the line passed to matchBootstrapLine
};

// Tor's own report of its progress: an output line of Tor (no line feed at
// the end) that is, from its first byte, the time stamp and level that
// `--Log "notice stdout"` writes and then a message that itself starts with
// "Bootstrapped". As one pattern (bytes as Latin-1, `.` not a line feed):
//   ^[A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[notice\]
//   Bootstrapped (\d{1,3})% \([a-z_]+\): (.*)$
// with the second row following the first after its one space. Tor copies
// network text (a proxy's reason phrase, say) into its messages, so the same
// words later in a line are no report. Linear in the length of the line.
std::optional<BootstrapProgress> matchBootstrapLine(std::string_view line);

// Any message of Tor's own: a line that starts with the time stamp as above,
// a level in brackets ("[warn]"), one space, then the message.
struct TorMessage {
  std::string_view level;    // "warn", "notice", ...
  std::string_view message;  // points into the line
};
std::optional<TorMessage> matchTorMessage(std::string_view line);

}  // namespace velmora
