// velmora-tor-client driving the built helper (with the Tor stand-in) and
// other hosts, as a person runs it: arguments, typed commands, its output and
// its exit status.

#include <gtest/gtest.h>

#include <filesystem>

#include "channel/event_decoder.h"
#include "platform/run_to_end.h"
#include "platform/system.h"
#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"

namespace velmora::testing {
namespace {

std::string clientPath() {
  return utf8(std::filesystem::path(VELMORA_HELPER_PATH).parent_path() /
              ("velmora-tor-client" + std::string(platform::kExecutableSuffix)));
}

struct ClientRun {
  std::string out;
  std::string err;
  Result<void> exit;
};

// Runs the client to its end with `input` on its standard input.
ClientRun runClientOnce(const std::vector<std::string>& args, const Environment& environment,
                        const std::string& input = "") {
  platform::RunCommand command;
  command.program = clientPath();
  command.args = args;
  command.environment = environment;
  command.input = input;
  command.limit = std::chrono::minutes(2);
  auto run = platform::runToEnd(command);
  if (!run && wineLostAProcessStart(run.error().message())) run = platform::runToEnd(command);
  if (!run) throw std::runtime_error(run.error().message());
  if (run->terminatedAtLimit) throw std::runtime_error("the client was still running at its limit");
  return {run->output, run->errors, run->exit};
}

// Runs the client to its end with `input` on its standard input; once more
// if Wine lost the start of the client or of the host it starts.
ClientRun runClient(const std::vector<std::string>& args, const Environment& environment,
                    const std::string& input = "") {
  ClientRun run = runClientOnce(args, environment, input);
  if (!run.exit && wineLostAProcessStart(run.err)) run = runClientOnce(args, environment, input);
  return run;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The SOCKS port of the ready event among the JSON lines.
std::int64_t socksPortOf(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    auto event = decodeEvent(line);
    if (event && event->at("event") == EventValue("ready")) {
      return std::get<std::int64_t>(event->at("socksPort"));
    }
  }
  return 0;
}

const std::string kBootstrapsAndStays =
    lines({"out " + bootstrapLine(50, "Loading"), "out " + bootstrapLine(100, "Done"), "hang",
           "[version]", "out Tor version 0.4.9.3."});

const std::string kHelperExited =
    "velmora-tor-helper" + std::string(platform::kExecutableSuffix) + " exited with status 0";

TEST(Client, SendsTheCommandLineAndPrintsJsonLines) {
  Fixture fixture("client-json");
  fixture.installTor(kBootstrapsAndStays);
  const ClientRun run =
      runClient({"--json", "status", "start", "--wait-for", "ready", "version", "stop"},
                fixture.environment());
  ASSERT_TRUE(run.exit) << run.exit.error().message() << "\n" << run.err;
  const auto out = linesOf(run.out);
  const std::int64_t port = socksPortOf(out);
  EXPECT_GT(port, 0);
  EXPECT_EQ(out, (std::vector<std::string>{
                     kIdleStatus,
                     R"({"event":"progress","percent":0,"summary":"Starting Tor"})",
                     R"({"event":"progress","percent":50,"summary":"Loading"})",
                     R"({"event":"progress","percent":100,"summary":"Done"})",
                     R"({"event":"ready","socksPort":)" + std::to_string(port) + "}",
                     R"({"event":"version","tor":"0.4.9.3","version":"1.0.0"})",
                     R"({"event":"stopped"})",
                 }));
  EXPECT_EQ(run.err, "velmora-tor-client: " + kHelperExited + "\n");
  const auto log = logMessages(fixture.log());
  EXPECT_TRUE(contains(log, "request: stop"));
  EXPECT_EQ(log.back(), "extension disconnected; stopping tor");
}

TEST(Client, HumanFormShowsTheProgressBarAndOutcomes) {
  Fixture fixture("client-human");
  fixture.installTor(kBootstrapsAndStays);
  const ClientRun run = runClient({"--human", "start", "--wait-for", "ready", "newIdentity",
                                   "--wait-for", "identity", "stop", "--wait-for", "stopped"},
                                  fixture.environment());
  ASSERT_TRUE(run.exit) << run.exit.error().message() << "\n" << run.err;
  const auto out = linesOf(run.out);
  ASSERT_EQ(out.size(), 10u) << run.out;
  const std::string ready = out[4];
  EXPECT_TRUE(ready.starts_with("Tor is ready: SOCKS port ")) << ready;
  // The stand-in wrote no control cookie.
  EXPECT_TRUE(out[6].starts_with("new identity refused: open ")) << out[6];
  EXPECT_EQ(out, (std::vector<std::string>{
                     R"(> {"cmd":"start"})",
                     "Tor [--------------------]   0 %  Starting Tor",
                     "Tor [##########----------]  50 %  Loading",
                     "Tor [####################] 100 %  Done",
                     ready,
                     R"(> {"cmd":"newIdentity"})",
                     out[6],
                     R"(> {"cmd":"stop"})",
                     "Tor stopped",
                     kHelperExited,
                 }));
  EXPECT_EQ(run.err, "");
}

TEST(Client, ReadsCommandsOnePerLineWithoutArguments) {
  Fixture fixture("client-typed");
  const std::string typed =
      "status --wait-for status\r\n\n   \nversion\n{\"cmd\":\"a b\"}\nbogus --json\nstop";
  const ClientRun run = runClient({"--json"}, fixture.environment(), typed);
  EXPECT_FALSE(run.exit);  // the bad line
  EXPECT_EQ(linesOf(run.out), (std::vector<std::string>{
                                  kIdleStatus,
                                  R"({"event":"version","tor":"","version":"1.0.0"})",
                                  R"({"event":"error","message":"unknown command: a b"})",
                                  R"({"event":"stopped"})",
                              }));
  EXPECT_EQ(run.err,
            "velmora-tor-client: only --wait-for EVENT may follow a command here\n"
            "velmora-tor-client: " +
                kHelperExited + "\n");
}

// A wait that an error event answers ends the session: nothing more is sent.
TEST(Client, AnErrorInsteadOfTheAwaitedEventEndsTheSession) {
  Fixture fixture("client-error");
  fixture.installTor(lines({"out broken for good", "exit 1"}));
  const ClientRun run =
      runClient({"--json", "start", "--wait-for", "ready", "status"}, fixture.environment());
  EXPECT_FALSE(run.exit);
  EXPECT_EQ(
      linesOf(run.out),
      (std::vector<std::string>{
          R"({"event":"progress","percent":0,"summary":"Starting Tor"})",
          R"x({"event":"error","message":"Tor stopped unexpectedly: exit status 1 (broken for good)"})x",
      }));
  EXPECT_EQ(run.err,
            "velmora-tor-client: an error event came instead of ready\n"
            "velmora-tor-client: " +
                kHelperExited + "\n");
  EXPECT_FALSE(contains(logMessages(fixture.log()), "request: status"));
}

// Any program can be the host; what it sends and how it ends are reported.
TEST(Client, ReportsWhatAnyHostSendsAndHowItEnds) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
  };
  // The stand-in, installed as the bundle's tor, is the host here.
  const std::string host = "tor" + std::string(platform::kExecutableSuffix);
  const std::vector<Case> cases = {
      {lines({R"(rawout \x0e\x00\x00\x00{"event":"hi"})", "exit 3"}), "{\"event\":\"hi\"}\n",
       "velmora-tor-client: " + host + " ended: exit status 3\n"},
      {lines({R"(rawout \x0e\x00\x00\x00{"event":"hi"}\x00\x00\x00\x00)", "exit 0"}),
       "{\"event\":\"hi\"}\n",
       "velmora-tor-client: reading the host's output: bad message size 0\n"
       "velmora-tor-client: " +
           host + " exited with status 0\n"},
      {lines({R"(rawout \x10\x00\x00\x00{"event")", "exit 0"}), "",
       "velmora-tor-client: reading the host's output: unexpected EOF\n"
       "velmora-tor-client: " +
           host + " exited with status 0\n"},
      {lines({R"(rawout \x09\x00\x00\x00{"a":[1]})", "exit 0"}), "{\"a\":[1]}\n",
       "velmora-tor-client: " + host + " exited with status 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Fixture fixture("client-host");
    fixture.installTor(c.script);
    const ClientRun run =
        runClient({"--json", "--host", utf8(fixture.torPath())}, fixture.environment());
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// The client reads its arguments as Unicode on every system, so a host path
// outside ASCII reaches the system as written.
TEST(Client, AHostPathOutsideAsciiIsStarted) {
  Fixture fixture("client-unicode-host");
  fixture.installTor(lines({R"(rawout \x0e\x00\x00\x00{"event":"hi"})", "exit 0"}));
  const std::filesystem::path folder = fromUtf8(fixture.path("Zoë 日本"));
  std::filesystem::create_directories(folder);
  const std::filesystem::path host = folder / fixture.torPath().filename();
  std::filesystem::copy_file(fixture.torPath(), host);
  const ClientRun run = runClient({"--json", "--host", utf8(host)}, fixture.environment());
  EXPECT_TRUE(run.exit) << run.err;
  EXPECT_EQ(run.out, "{\"event\":\"hi\"}\n");
  EXPECT_EQ(run.err, "velmora-tor-client: " + utf8(host.filename()) + " exited with status 0\n");
}

TEST(Client, UndecodableEventsStayVisibleInTheHumanForm) {
  Fixture fixture("client-undecodable");
  fixture.installTor(lines({R"(rawout \x09\x00\x00\x00{"a":[1]})", "exit 0"}));
  const ClientRun run =
      runClient({"--human", "--host", utf8(fixture.torPath())}, fixture.environment());
  EXPECT_TRUE(run.exit);
  EXPECT_EQ(linesOf(run.out)[0],
            R"(undecodable event (json: cannot decode number into an element of the list "a"): {"a":[1]})");
}

TEST(Client, BadCommandLinesAndMissingHosts) {
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
    std::string exit;
  };
  const std::vector<Case> cases = {
      {{"--bogus", "status"},
       "velmora-tor-client: unknown option --bogus\n\nusage:",
       "exit status 2"},
      {{"--wait-for", "ready"},
       "velmora-tor-client: --wait-for must follow a command\n",
       "exit status 2"},
      {{"--host", "no-such-host", "status"},
       "velmora-tor-client: could not start no-such-host: ",
       "exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Fixture fixture("client-bad");
    const ClientRun run = runClient(c.args, fixture.environment());
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.errStart)) << run.err;
    ASSERT_FALSE(run.exit);
    EXPECT_EQ(run.exit.error().message(), c.exit);
  }
  const ClientRun help = runClient({"--help"}, {});
  EXPECT_TRUE(help.exit);
  EXPECT_TRUE(help.out.starts_with("usage: velmora-tor-client")) << help.out;
}

}  // namespace
}  // namespace velmora::testing
