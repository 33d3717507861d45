#include "channel/frame_reader.h"

namespace velmora {

std::expected<Request, ReadFailure> readRequest(BufferedReader& input) {
  auto body = readFrame(input, kMaxRequestSize);
  if (!body) return std::unexpected(body.error());
  auto request = decodeRequest(*body);
  if (!request) return std::unexpected(ReadFailure{ReadFailure::Kind::other, request.error()});
  return *request;
}

}  // namespace velmora
