#include "channel/events.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velmora {
namespace {

struct ProtocolCase {
  Event event;
  std::string_view json;
};

TEST(ProtocolEvents, EachConstructorGivesTheExtensionsText) {
  const std::vector<ProtocolCase> cases = {
      {events::progress(0, "Starting Tor"),
       R"({"event":"progress","percent":0,"summary":"Starting Tor"})"},
      {events::progress(100, "Done"), R"({"event":"progress","percent":100,"summary":"Done"})"},
      {events::ready(39051), R"({"event":"ready","socksPort":39051})"},
      {events::error("unknown command: x"), R"({"event":"error","message":"unknown command: x"})"},
      {events::stopped(), R"({"event":"stopped"})"},
      {events::status({}),
       R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})"},
      {events::status(
           {.running = true, .ready = true, .connected = true, .socksPort = 9150, .percent = 100}),
       R"({"connected":true,"event":"status","percent":100,"ready":true,"running":true,"socksPort":9150})"},
      {events::status({.running = true, .ready = true, .socksPort = 9150, .percent = 100}),
       R"({"connected":false,"event":"status","percent":100,"ready":true,"running":true,"socksPort":9150})"},
      {events::status({.running = true, .ready = false, .socksPort = 9150, .percent = 45}),
       R"({"connected":false,"event":"status","percent":45,"ready":false,"running":true,"socksPort":9150})"},
      {events::connectionLost("Tor sees no network activity"),
       R"({"connected":false,"event":"connection","reason":"Tor sees no network activity"})"},
      {events::connectionBack(), R"({"connected":true,"event":"connection"})"},
      {events::version("1.0.0", "0.4.8.10"),
       R"({"event":"version","tor":"0.4.8.10","version":"1.0.0"})"},
      {events::version("1.0.0", ""), R"({"event":"version","tor":"","version":"1.0.0"})"},
      {events::identityChanged(), R"({"event":"identity","ok":true})"},
      {events::identityFailed("Tor is not connected"),
       R"({"event":"identity","message":"Tor is not connected","ok":false})"},
  };
  for (const ProtocolCase& c : cases) EXPECT_EQ(encodeEvent(c.event), c.json);
}

}  // namespace
}  // namespace velmora
