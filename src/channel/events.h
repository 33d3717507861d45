#pragma once

// The events of the protocol, one constructor each, and the one way to send
// them.

#include <cstdint>
#include <string>

#include "channel/event.h"

namespace velmora {

namespace events {

// {"event":"progress","percent":N,"summary":"..."}
Event progress(std::int64_t percent, std::string summary);
// {"event":"ready","socksPort":N}
Event ready(std::int64_t socksPort);
// {"event":"error","message":"..."}
Event error(std::string message);
// {"event":"stopped"}
Event stopped();

struct TorStatus {
  bool running = false;
  bool ready = false;
  bool connected = false;  // ready, and Tor has not lost its way out since
  std::int64_t socksPort = 0;
  std::int64_t percent = 0;
};
// {"connected":B,"event":"status","percent":N,"ready":B,"running":B,"socksPort":N}
Event status(const TorStatus& tor);

// {"connected":false,"event":"connection","reason":"..."}: a ready Tor lost
// its way out to the Tor network.
Event connectionLost(std::string reason);
// {"connected":true,"event":"connection"}: it came back.
Event connectionBack();

// Tor's report of a problem while it boots, as Tor words it:
// {"event":"problem","percent":N,"phase":"conn","reason":"CONNECTREFUSED",
//  "recommendation":"warn","summary":"...","warning":"..."}
struct BootstrapProblem {
  std::int64_t percent = 0;
  std::string phase;           // Tor's tag of the bootstrap phase
  std::string summary;         // Tor's words for the phase
  std::string warning;         // what went wrong
  std::string reason;          // Tor's reason code; may be empty
  std::string recommendation;  // "warn" or "ignore"; may be empty
};
Event problem(BootstrapProblem problem);

// What the helper concludes: {"cause":"...","event":"verdict","message":"...","verdict":"blocked"}
// ("blocked", "offline" or "clock").
Event verdict(std::string verdict, std::string cause, std::string message);

// An automatic start tries its next way: {"event":"attempt","number":N,"way":"snowflake"}
// ("direct", "snowflake", "obfs4", "meek_lite", or "distributor" for asking
// the bridge distributor; N from 1). A setting of the distributor's is
// tried as {"event":"attempt","number":N,"source":"bridgedb","way":"obfs4"}.
Event attempt(std::string way, std::int64_t number, std::string source = "");
// {"event":"forgotten","remembered":B}: no way is remembered any more; B
// whether one was.
Event forgotten(bool remembered);

// {"event":"version","tor":"...","version":"..."}
Event version(std::string helperVersion, std::string torVersion);

// {"event":"identity","ok":true}
Event identityChanged();
// {"event":"identity","message":"...","ok":false}
Event identityFailed(std::string message);

// The answer to one of the bridge distributor's requests, as an event named
// after it: {"event":"<request>","ok":true,...members}.
Event distributorAnswer(std::string request, Event members);
// {"event":"<request>","message":"...","ok":false}
Event distributorFailed(std::string request, std::string message);

}  // namespace events

// Where events go: the extension's output in the helper, a recorder in tests.
// Callable from any thread.
class EventSender {
 public:
  virtual ~EventSender() = default;
  virtual void send(const Event& event) = 0;
};

}  // namespace velmora
