// decodeRequest on any body: it never crashes, white space around the value
// changes nothing, and a command that decodes comes back unchanged when it is
// written with the event encoder as {"cmd":...} and decoded again. The
// network settings of a decoded body are checked too: the check never
// crashes, and what it accepts it accepts again when given as Tor takes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/event.h"
#include "channel/request.h"
#include "check.h"
#include "tor/network_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  using namespace velmora::fuzz;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto request = decodeRequest(body);

  const auto padded = decodeRequest(" \t\r\n" + std::string(body) + "\n\r\t ");
  require(padded.has_value() == request.has_value(), "white space decides nothing");
  if (!request) return 0;
  require(padded->Cmd == request->Cmd, "white space changes no command");

  if (const auto settings = checkNetworkSettings(request->network); settings) {
    NetworkRequest normal;
    normal.bridges = std::vector<std::string>();
    for (const Bridge& bridge : settings->bridges) normal.bridges->value().push_back(bridge.line);
    const auto again = checkNetworkSettings(normal);
    require(again.has_value(), "an accepted bridge line is accepted as Tor takes it");
    require(again->bridges == settings->bridges, "a bridge line as Tor takes it stays so");
  }

  const std::string again =
      "{" + encodeJsonString("cmd") + ":" + encodeJsonString(request->Cmd) + "}";
  const auto roundTrip = decodeRequest(again);
  require(roundTrip.has_value(), "an encoded command decodes");
  require(roundTrip->Cmd == request->Cmd, "an encoded command decodes to itself");
  return 0;
}
