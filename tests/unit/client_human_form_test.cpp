#include "app/client/human_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::client {
namespace {

using namespace std::string_literals;

struct FormCase {
  std::string name;
  Event event;
  std::string shown;
};

TEST(ClientHumanForm, EventsInWords) {
  const std::vector<FormCase> cases = {
      {"progress",
       {{"event", "progress"s},
        {"percent", std::int64_t{45}},
        {"summary", "Loading relay descriptors"s}},
       "Tor [#########-----------]  45 %  Loading relay descriptors\n"},
      {"progress at 0",
       {{"event", "progress"s}, {"percent", std::int64_t{0}}, {"summary", "Starting Tor"s}},
       "Tor [--------------------]   0 %  Starting Tor\n"},
      {"progress at 100",
       {{"event", "progress"s}, {"percent", std::int64_t{100}}, {"summary", "Done"s}},
       "Tor [####################] 100 %  Done\n"},
      {"progress beyond 100 fills the bar",
       {{"event", "progress"s}, {"percent", std::int64_t{250}}, {"summary", "?"s}},
       "Tor [####################] 250 %  ?\n"},
      {"ready",
       {{"event", "ready"s}, {"socksPort", std::int64_t{39051}}},
       "Tor is ready: SOCKS port 39051 (socks5://127.0.0.1:39051)\n"},
      {"status idle",
       {{"event", "status"s},
        {"percent", std::int64_t{0}},
        {"ready", false},
        {"running", false},
        {"socksPort", std::int64_t{0}}},
       "status: Tor is not running\n"},
      {"status bootstrapping",
       {{"event", "status"s},
        {"percent", std::int64_t{30}},
        {"ready", false},
        {"running", true},
        {"socksPort", std::int64_t{9150}}},
       "status: Tor is running, bootstrapped 30 %\n"},
      {"status ready",
       {{"event", "status"s},
        {"percent", std::int64_t{100}},
        {"ready", true},
        {"running", true},
        {"socksPort", std::int64_t{9150}}},
       "status: Tor is running and ready, SOCKS port 9150\n"},
      {"version",
       {{"event", "version"s}, {"tor", "0.4.9.11"s}, {"version", "1.0.0"s}},
       "versions: helper 1.0.0, Tor 0.4.9.11\n"},
      {"version without Tor's",
       {{"event", "version"s}, {"tor", ""s}, {"version", "1.0.0"s}},
       "versions: helper 1.0.0, Tor unknown\n"},
      {"new identity",
       {{"event", "identity"s}, {"ok", true}},
       "new identity: Tor uses new circuits from now on\n"},
      {"new identity refused",
       {{"event", "identity"s}, {"ok", false}, {"message", "Tor is not connected"s}},
       "new identity refused: Tor is not connected\n"},
      {"error",
       {{"event", "error"s}, {"message", "unknown command: x"s}},
       "error: unknown command: x\n"},
      {"stopped", {{"event", "stopped"s}}, "Tor stopped\n"},
      {"unknown event, every member",
       {{"event", "hello"s}, {"n", std::int64_t{-2}}, {"on", true}, {"s", "a \"b\""s}},
       "hello: n=-2, on=true, s=\"a \\\"b\\\"\"\n"},
      {"unknown event without members", {{"event", "ping"s}}, "ping\n"},
      {"no event name", {{"a", std::int64_t{1}}}, "(event without a name): a=1\n"},
      {"event name of another type",
       {{"event", std::int64_t{7}}},
       "(event without a name): event=7\n"},
      {"known event with a member of another type",
       {{"event", "ready"s}, {"socksPort", "9150"s}},
       "ready: socksPort=\"9150\"\n"},
      {"progress missing its summary",
       {{"event", "progress"s}, {"percent", std::int64_t{5}}},
       "progress: percent=5\n"},
      {"control characters are not passed to the terminal",
       {{"event", "error"s}, {"message", "a\x1b[2Jb\rc\x7f"s}},
       "error: a?[2Jb?c?\n"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    HumanForm form(false);
    EXPECT_EQ(form.event(c.event), c.shown);
    EXPECT_EQ(form.finish(), "");
  }
}

Event progress(std::int64_t percent, const std::string& summary) {
  return {{"event", "progress"s}, {"percent", percent}, {"summary", summary}};
}

TEST(ClientHumanForm, RedrawnProgressStaysOnOneLine) {
  HumanForm form(true);
  const std::string first = form.event(progress(5, "Connecting to a relay directory"));
  EXPECT_EQ(first, "\rTor [#-------------------]   5 %  Connecting to a relay directory");
  // A shorter line covers the rest of the longer one with blanks.
  const std::string second = form.event(progress(10, "Done?"));
  EXPECT_EQ(second, "\rTor [##------------------]  10 %  Done?" + std::string(26, ' '));
  // Anything else ends the progress line first, and only once.
  EXPECT_EQ(form.event({{"event", "ready"s}, {"socksPort", std::int64_t{1}}}),
            "\nTor is ready: SOCKS port 1 (socks5://127.0.0.1:1)\n");
  EXPECT_EQ(form.note("> {\"cmd\":\"stop\"}"), "> {\"cmd\":\"stop\"}\n");
  form.event(progress(50, "x"));
  EXPECT_EQ(form.finish(), "\n");
  EXPECT_EQ(form.finish(), "");
}

TEST(ClientHumanForm, RedrawnLinesNeverWrapAndKeepCharactersWhole) {
  HumanForm form(true);
  // 79 columns at most; the cut falls before a two-byte character, not inside it.
  const std::string summary = std::string(44, 'x') + "\xc3\xa9" + "tail";
  const std::string shown = form.event(progress(1, summary));
  EXPECT_EQ(shown, "\rTor [--------------------]   1 %  " + std::string(44, 'x'));
  EXPECT_EQ(shown.size() - 1, 78u);
}

TEST(ClientHumanForm, UndecodableEventsAreShownRaw) {
  HumanForm form(false);
  EXPECT_EQ(form.undecodable("{\"a\":[1]}", "json: cannot decode array into the value of \"a\""),
            "undecodable event (json: cannot decode array into the value of \"a\"): {\"a\":[1]}\n");
}

}  // namespace
}  // namespace velmora::client
