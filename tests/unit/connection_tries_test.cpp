// What a try came to, as the tries read it from their gate, when a stop
// closes the gate at the same moment.

#include "tor/connection_tries.h"

#include <gtest/gtest.h>

#include "scripted_tor.h"

namespace velmora {
namespace {

using Kind = TriesGate::Outcome::Kind;

TEST(TriesGate, AReadyThatWentOutBeforeTheCloseStillCountsAndNothingElseDoes) {
  const struct {
    Event event;  // what the try sent before the stop
    Kind kind;
    std::size_t forwarded;  // a failed try's error is the tries' to tell
  } cases[] = {
      {events::ready(9150), Kind::ready, 1},
      {events::verdict("blocked", "no-progress", "m"), Kind::closed, 1},
      {events::error("Tor stopped unexpectedly: exit status 1"), Kind::closed, 0},
      {events::progress(10, "Finishing handshake with directory server"), Kind::closed, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(encodeEvent(c.event));
    testing::EventRecorder extension;
    TriesGate gate(extension);
    gate.beginTry();
    gate.send(c.event);
    gate.close();
    EXPECT_EQ(gate.awaitOutcome().kind, c.kind);
    // Nothing passes once closed.
    gate.send(events::ready(9150));
    EXPECT_FALSE(gate.sendOwn(events::attempt("direct", 2)));
    EXPECT_EQ(extension.takeAll().size(), c.forwarded);
  }
}

}  // namespace
}  // namespace velmora
