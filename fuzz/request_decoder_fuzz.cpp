// decodeRequest on any body: it never crashes, white space around the value
// changes nothing, and a command that decodes comes back unchanged when it is
// written with the event encoder as {"cmd":...} and decoded again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/event.h"
#include "channel/request.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto request = decodeRequest(body);

  const auto padded = decodeRequest(" \t\r\n" + std::string(body) + "\n\r\t ");
  require(padded.has_value() == request.has_value(), "white space decides nothing");
  if (!request) return 0;
  require(padded->Cmd == request->Cmd, "white space changes no command");

  const std::string again =
      "{" + encodeJsonString("cmd") + ":" + encodeJsonString(request->Cmd) + "}";
  const auto roundTrip = decodeRequest(again);
  require(roundTrip.has_value(), "an encoded command decodes");
  require(roundTrip->Cmd == request->Cmd, "an encoded command decodes to itself");
  return 0;
}
