#pragma once

// One HTTP/1.1 request to the bridge distributor and its response, over a
// byte stream that is already private (TLS inside the transport's tunnel).
// The request asks the server to close the connection after its answer, so
// one stream carries one exchange.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/error.h"

namespace velmora::distributor {

// The most the status line and the header fields of a response (interim
// responses and trailers included) may take together.
inline constexpr std::size_t kMaxResponseHead = 16 * 1024;

// Writes a POST of `body` to `path` on `host` in one write. Fails without
// writing when the host, the path or the content type holds a control byte,
// or the path a space; a failed write is "could not send the request to the
// distributor: <reason>".
Result<void> writePost(ByteSink& out, std::string_view host, std::string_view path,
                       std::string_view contentType, std::string_view body);

// Reads one response and returns its body, framed by chunked transfer coding,
// else by Content-Length, else by the end of the stream. Interim (1xx)
// responses are passed over. The errors:
//   "the distributor answered HTTP <code>"      any final status but 200
//   "the distributor's answer ended early"
//   "the distributor's answer is larger than <maxBody> bytes"
//   "the distributor's answer is not HTTP: <what is wrong>"
//   "could not read the distributor's answer: <the stream's reason>"
// None of them quotes the answer.
Result<std::string> readResponse(ByteSource& in, std::size_t maxBody);

}  // namespace velmora::distributor
