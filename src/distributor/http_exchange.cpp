#include "distributor/http_exchange.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>

#include "base/buffered_reader.h"
#include "base/text.h"

namespace velmora::distributor {
namespace {

constexpr std::size_t kReadBuffer = 16 * 1024;
// A chunk's size line is read and dropped; its extensions may take this much.
constexpr std::size_t kMaxChunkLine = 1024;

constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool holdsControl(std::string_view text) { return std::ranges::any_of(text, isControl); }

std::unexpected<Error> endedEarly() { return fail("the distributor's answer ended early"); }

std::unexpected<Error> tooLarge(std::size_t maxBody) {
  return fail("the distributor's answer is larger than " + std::to_string(maxBody) + " bytes");
}

std::unexpected<Error> notHttp(std::string_view what) {
  return fail("the distributor's answer is not HTTP: " + std::string(what));
}

std::unexpected<Error> readFailed(Error cause) {
  return std::unexpected(Error::wrap("could not read the distributor's answer", std::move(cause)));
}

// The characters of a header field's name (RFC 9110's tchar).
constexpr bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// One line without its line end (CRLF, or a bare LF as RFC 9112 lets a
// reader accept), taking at most `budget` bytes and counting them off it.
Result<std::string> readLine(BufferedReader& reader, std::size_t& budget,
                             std::string_view tooLong) {
  std::string line;
  auto end = reader.readLine('\n', line, budget);
  if (!end) return readFailed(std::move(end.error()));
  if (*end == BufferedReader::LineEnd::endOfStream) return endedEarly();
  if (*end == BufferedReader::LineEnd::tooLong) return notHttp(tooLong);
  budget -= line.size();
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A tab is white space inside a field; any other control byte, a stray CR
  // included, makes the line unreadable.
  if (std::ranges::any_of(line, [](char c) { return c != '\t' && isControl(c); })) {
    return notHttp("a line holds a control byte");
  }
  return line;
}

Result<std::string> readHeadLine(BufferedReader& reader, std::size_t& budget) {
  return readLine(reader, budget,
                  "its header is longer than " + std::to_string(kMaxResponseHead) + " bytes");
}

// "HTTP/1.x NNN[ reason]" gives NNN, from 100 to 599 (RFC 9110).
Result<int> readStatusLine(BufferedReader& reader, std::size_t& budget) {
  auto line = readHeadLine(reader, budget);
  if (!line) return std::unexpected(line.error());
  const std::string_view text = *line;
  const bool versionOk = text.starts_with("HTTP/1.0 ") || text.starts_with("HTTP/1.1 ");
  const std::string_view code = versionOk ? text.substr(9, 3) : std::string_view();
  if (code.size() != 3 || !std::ranges::all_of(code, isDigit) || code[0] < '1' || code[0] > '5' ||
      (text.size() > 12 && text[12] != ' ')) {
    return notHttp("its status line is malformed");
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// How the body is delimited, as the header fields say.
struct Framing {
  bool chunked = false;
  bool codingGiven = false;
  std::optional<std::size_t> length;
};

Result<void> noteField(std::string_view line, Framing& framing) {
  if (line.front() == ' ' || line.front() == '\t') return notHttp("a header field is folded");
  const std::size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  if (colon == std::string_view::npos || name.empty() || !std::ranges::all_of(name, isTokenChar)) {
    return notHttp("a header field is malformed");
  }
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equalsIgnoringCase(name, "content-length")) {
    if (framing.length) return notHttp("it gives its length twice");
    std::size_t length = 0;
    const char* end = value.data() + value.size();
    const auto [stop, status] = std::from_chars(value.data(), end, length);
    if (value.empty() || !isDigit(value.front()) || status != std::errc() || stop != end) {
      return notHttp("its length is invalid");
    }
    framing.length = length;
  } else if (equalsIgnoringCase(name, "transfer-encoding")) {
    if (framing.codingGiven) return notHttp("it gives its transfer coding twice");
    if (!equalsIgnoringCase(value, "chunked")) return notHttp("its transfer coding is not chunked");
    framing.codingGiven = framing.chunked = true;
  }
  return {};
}

// The header fields up to the empty line that ends them.
Result<Framing> readFields(BufferedReader& reader, std::size_t& budget) {
  Framing framing;
  for (;;) {
    auto line = readHeadLine(reader, budget);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    if (auto noted = noteField(*line, framing); !noted) return std::unexpected(noted.error());
  }
  if (framing.chunked && framing.length)
    return notHttp("it gives both a length and chunked coding");
  return framing;
}

// Appends exactly `size` bytes of body.
Result<void> readBodyBytes(BufferedReader& reader, std::size_t size, std::string& body) {
  const std::size_t start = body.size();
  body.resize(start + size);
  auto got = reader.readExactly(std::span(body).subspan(start));
  if (!got) return readFailed(std::move(got.error()));
  if (*got < size) return endedEarly();
  return {};
}

// A chunk's size: hexadecimal digits, then optional extensions after ';'.
Result<std::size_t> readChunkSize(BufferedReader& reader) {
  std::size_t lineBudget = kMaxChunkLine;
  auto line =
      readLine(reader, lineBudget,
               "a chunk's size line is longer than " + std::to_string(kMaxChunkLine) + " bytes");
  if (!line) return std::unexpected(line.error());
  const std::string_view text(*line);
  const std::string_view digits = trimmed(text.substr(0, text.find(';')));
  std::size_t size = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, status] = std::from_chars(digits.data(), end, size, 16);
  if (digits.empty() || !isHexDigit(digits.front()) || status != std::errc() || stop != end) {
    return notHttp("a chunk's size is invalid");
  }
  return size;
}

Result<std::string> readChunkedBody(BufferedReader& reader, std::size_t maxBody,
                                    std::size_t& budget) {
  std::string body;
  for (;;) {
    auto size = readChunkSize(reader);
    if (!size) return std::unexpected(size.error());
    if (*size == 0) break;
    if (*size > maxBody - body.size()) return tooLarge(maxBody);
    if (auto read = readBodyBytes(reader, *size, body); !read) return std::unexpected(read.error());
    std::size_t lineBudget = 2;
    auto after = readLine(reader, lineBudget, "a chunk is longer than its size");
    if (!after) return std::unexpected(after.error());
    if (!after->empty()) return notHttp("a chunk is longer than its size");
  }
  // Trailer fields, read and dropped, up to the empty line.
  for (;;) {
    auto line = readHeadLine(reader, budget);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) return body;
  }
}

Result<std::string> readBodyToEnd(BufferedReader& reader, std::size_t maxBody) {
  std::string body;
  for (;;) {
    // One byte past the bound tells a body of exactly maxBody from a longer one.
    const std::size_t want = std::min(kReadBuffer, maxBody - body.size()) + 1;
    const std::size_t start = body.size();
    body.resize(start + want);
    auto got = reader.readExactly(std::span(body).subspan(start));
    if (!got) return readFailed(std::move(got.error()));
    body.resize(start + *got);
    if (body.size() > maxBody) return tooLarge(maxBody);
    if (*got < want) return body;
  }
}

}  // namespace

Result<void> writePost(ByteSink& out, std::string_view host, std::string_view path,
                       std::string_view contentType, std::string_view body) {
  if (holdsControl(host)) return fail("the request's host holds a control byte");
  if (holdsControl(path) || path.find(' ') != std::string_view::npos) {
    return fail("the request's path holds a space or a control byte");
  }
  if (holdsControl(contentType)) return fail("the request's content type holds a control byte");
  std::string request;
  request.reserve(256 + body.size());
  request.append("POST ").append(path).append(" HTTP/1.1\r\n");
  request.append("Host: ").append(host).append("\r\n");
  request.append("Content-Type: ").append(contentType).append("\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  request.append("Connection: close\r\n");
  request.append("Accept: application/vnd.api+json\r\n\r\n");
  request.append(body);
  if (auto written = out.writeAll(request); !written) {
    return std::unexpected(
        Error::wrap("could not send the request to the distributor", std::move(written.error())));
  }
  return {};
}

Result<std::string> readResponse(ByteSource& in, std::size_t maxBody) {
  BufferedReader reader(in, kReadBuffer);
  std::size_t budget = kMaxResponseHead;
  for (;;) {
    auto status = readStatusLine(reader, budget);
    if (!status) return std::unexpected(status.error());
    // 101 switches protocols, which this request never asks for.
    if (*status >= 200 || *status == 101) {
      if (*status != 200) return fail("the distributor answered HTTP " + std::to_string(*status));
      break;
    }
    // An interim response (100 Continue, 103 Early Hints): its fields, then the real one.
    if (auto fields = readFields(reader, budget); !fields) return std::unexpected(fields.error());
  }
  auto framing = readFields(reader, budget);
  if (!framing) return std::unexpected(framing.error());
  if (framing->chunked) return readChunkedBody(reader, maxBody, budget);
  if (!framing->length) return readBodyToEnd(reader, maxBody);
  if (*framing->length > maxBody) return tooLarge(maxBody);
  std::string body;
  if (auto read = readBodyBytes(reader, *framing->length, body); !read) {
    return std::unexpected(read.error());
  }
  return body;
}

}  // namespace velmora::distributor
