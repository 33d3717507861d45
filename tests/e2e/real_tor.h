#pragma once

// What the end-to-end tests share: the private Tor network they run on, Tor
// bundles pointed at it, other programs run to their end, and the helper's
// bootstrap as the extension sees it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "channel/event.h"
#include "fixture.h"
#include "helper_process.h"

namespace velmora::testing {

// The directory of the running network named by VELMORA_E2E_NETWORK, or why
// there is none to use (the message a skipped test shows).
Result<std::string> privateNetwork();

// The first line of a file that tor-network.sh wrote in the network's folder
// ("bridgeline", "proxies/socks5.url", ...), or why it is not there; `command`
// names the script's command that writes it.
Result<std::string> networkFile(const std::string& network, const std::string& name,
                                const std::string& command);
// The relays' ORPorts: the first six ports of the network's block.
std::vector<std::int64_t> relayPorts(const std::string& network);

// Writes a bundle whose tor uses the network: tor-network.sh bundle, with
// its options (--authorities-at ADDRESS, --clock OFFSET).
Result<void> makeBundle(const std::string& network, const std::string& bundle,
                        const std::vector<std::string>& options = {});
// Writes a bundle whose tor trusts only an authority nobody runs.
Result<void> makeUnreachableBundle(const std::string& bundle);

// The helper's environment: the fixture's state directory and bundle.
Environment realTorEnvironment(const Fixture& fixture);

struct ProgramRun {
  std::string out;
  std::string err;
  Result<void> exit;
};
// Runs a program to its end with the null device as its input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const Environment& environment = {});

// "0.4.9.11" from the system tor's --version.
std::string installedTorVersion();

// The events after a `start` request, up to the first ready or error event.
struct Bootstrap {
  std::vector<Event> progress;
  std::int64_t socksPort = 0;  // 0: not ready
  std::string failure;         // why not, when not ready
  double seconds = 0;          // from the call to the ready event
};
Bootstrap awaitReady(HelperProcess& helper, std::chrono::seconds bound = std::chrono::seconds(120));

// The event of a body; empty when there is no body or it does not decode.
Event decoded(const std::optional<std::string>& body);

// The pid of the last Tor the helper started, from its log; 0 if none.
std::int64_t lastTorPid(const std::vector<std::string>& log);

// Prints a figure for the e2e suite's summary (lines starting "e2e-time: ").
void reportTime(const std::string& what, double seconds);

}  // namespace velmora::testing
