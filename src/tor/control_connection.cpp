/*
 * Opens an authenticated connection to Tor's control port and exchanges lines over it. open sends
 * its commands one at a time through command, which writes one line and reads the reply with
 * replyLine, itself built on readLine. All reading goes through one buffered reader, so bytes
 * received beyond the current line are kept for the next. The deadline set in open covers
 * everything afterwards until clearDeadline lifts it.
 */
#include "tor/control_connection.h"

#include "base/text.h"
#include "platform/file.h"
#include "tor/control_port.h"

namespace velmora {
namespace {

// Tor's cookie is 32 bytes; anything much larger is not one.
constexpr std::size_t kMaxCookieBytes = 4096;

std::string lowercaseHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed. Without the step through unsigned char, a byte of 0x80 or more would
    // turn into a huge index.
    const auto b = static_cast<std::size_t>(static_cast<unsigned char>(c));
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

// "250-..." continues a reply; its last line has a space after the code.
bool continuesReply(const std::string& line) { return line.size() > 3 && line[3] == '-'; }

}  // namespace

// connection_ is declared before reader_, so it exists when the reader is given it and is
// destroyed after the reader.
ControlConnection::ControlConnection(std::unique_ptr<platform::TcpConnection> connection)
    : connection_(std::move(connection)),
      reader_(std::make_unique<BufferedReader>(*connection_, 4096)) {}

Result<ControlConnection> ControlConnection::open(std::int64_t port, const std::string& cookiePath,
                                                  std::chrono::milliseconds connectLimit,
                                                  const std::function<TimePoint()>& exchangeEnd,
                                                  std::initializer_list<std::string> before) {
  auto cookie = platform::readSmallFile(cookiePath, kMaxCookieBytes, platform::FinalLink::refuse);
  if (!cookie) return std::unexpected(cookie.error());
  auto dialled = platform::TcpConnection::dialLoopback(port, connectLimit);
  if (!dialled) return std::unexpected(dialled.error());
  (*dialled)->setDeadline(exchangeEnd());
  ControlConnection connection(std::move(*dialled));
  for (const std::string& command : before) {
    // Each reply is read to its end before the next command goes out; a leftover line would be
    // taken for the answer to AUTHENTICATE.
    if (auto answered = connection.command(command); !answered) {
      return std::unexpected(answered.error());
    }
  }
  if (auto authenticated = connection.command("AUTHENTICATE " + lowercaseHex(*cookie));
      !authenticated) {
    return std::unexpected(authenticated.error());
  }
  return connection;
}

Result<std::string> ControlConnection::replyLine() {
  auto line = readLine(kMaxControlReplyLine, "tor control: reply");
  if (!line) return std::unexpected(line.error());
  // In the middle of an exchange a closed connection is a failure, while readLine leaves it to its
  // caller to judge.
  if (!*line) return fail("EOF");
  return std::move(**line);
}

Result<void> ControlConnection::command(const std::string& command) {
  if (auto written = connection_->writeAll(command + "\r\n"); !written) return written;
  auto line = replyLine();
  if (!line) return std::unexpected(line.error());
  // Only the first line's code decides. The rest of a refused reply stays unread, and open gives
  // up the connection in that case.
  if (!line->starts_with("250")) return fail("tor control: " + trimUnicodeSpace(*line));
  // For "250-A", "250-B", "250 OK" this reads two more lines and stops at the third, which has a
  // space after the code.
  while (continuesReply(*line)) {
    line = replyLine();
    if (!line) return std::unexpected(line.error());
  }
  return {};
}

Result<std::optional<std::string>> ControlConnection::readLine(std::size_t limit,
                                                               const std::string& what) {
  std::string line;
  auto end = reader_->readLine('\n', line, limit);
  if (!end) return std::unexpected(end.error());
  if (*end == BufferedReader::LineEnd::endOfStream) return std::nullopt;
  if (*end == BufferedReader::LineEnd::tooLong) {
    return fail(what + " longer than " + std::to_string(limit) + " bytes");
  }
  // A complete line still ends in its newline here, so there is always a character to remove. The
  // CR is optional, so a bare LF ends a line too.
  line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Without this the deadline from open would still apply and cut short a long wait for the next
// event.
void ControlConnection::clearDeadline() {
  // The platform clamps a wait to its longest; this deadline is never reached.
  connection_->setDeadline(TimePoint::max());
}

}  // namespace velmora
