#include "real_tor.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "channel/event_decoder.h"
#include "platform/run_to_end.h"
#include "platform/this_process.h"

namespace velmora::testing {
namespace {

Result<void> runNetworkScript(const std::vector<std::string>& args) {
  std::vector<std::string> all = {VELMORA_TOR_NETWORK_SCRIPT};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = runProgram("/bin/bash", all);
  if (!run.exit)
    return fail("tor-network.sh " + args[0] + ": " + run.exit.error().message() + "\n" + run.err);
  return {};
}

}  // namespace

Result<std::string> privateNetwork() {
  const std::string dir = platform::environmentValue("VELMORA_E2E_NETWORK");
  const std::string how =
      " (bash scripts/suites/55-e2e.sh brings a network up and runs these tests; by hand: "
      "tests/e2e/network/tor-network.sh up DIR, then VELMORA_E2E_NETWORK=DIR)";
  if (dir.empty()) return fail("no private Tor network: VELMORA_E2E_NETWORK is not set" + how);
  std::ifstream pids(std::filesystem::path(dir) / "pids");
  if (!pids || !std::filesystem::exists(std::filesystem::path(dir) / "dirauthorities")) {
    return fail("no private Tor network in " + dir + how);
  }
  std::string pid, name;
  while (pids >> pid >> name) {
    if (!std::filesystem::exists("/proc/" + pid)) {
      return fail("the private Tor network in " + dir + " is down: node " + name +
                  " is not running" + how);
    }
  }
  return dir;
}

Result<std::string> networkFile(const std::string& network, const std::string& name,
                                const std::string& command) {
  std::ifstream file(std::filesystem::path(network) / name);
  std::string line;
  if (!std::getline(file, line) || line.empty()) {
    return fail("no " + name + " in " + network + ": tests/e2e/network/tor-network.sh " + command +
                " " + network + " writes it (bash scripts/suites/55-e2e.sh does)");
  }
  return line;
}

std::vector<std::int64_t> relayPorts(const std::string& network) {
  std::ifstream file(std::filesystem::path(network) / "base_port");
  std::int64_t base = 0;
  file >> base;
  std::vector<std::int64_t> ports;
  for (std::int64_t port = base; base > 0 && port < base + 6; ++port) ports.push_back(port);
  return ports;
}

Result<void> makeBundle(const std::string& network, const std::string& bundle,
                        const std::vector<std::string>& options) {
  std::vector<std::string> args = {"bundle", network, bundle};
  args.insert(args.end(), options.begin(), options.end());
  return runNetworkScript(args);
}

Result<void> makeUnreachableBundle(const std::string& bundle) {
  return runNetworkScript({"unreachable-bundle", bundle});
}

Environment realTorEnvironment(const Fixture& fixture) {
  return {{"VELMORA_TOR_STATE", utf8(fixture.stateDir())},
          {"VELMORA_TOR_BUNDLE", utf8(fixture.bundleDir())}};
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const Environment& environment) {
  platform::RunCommand command;
  command.program = program;
  command.args = args;
  command.environment = environment;
  command.limit = std::chrono::minutes(5);
  auto run = platform::runToEnd(command);
  if (!run) return {"", "", std::unexpected(run.error())};
  if (run->terminatedAtLimit) return {run->output, run->errors, fail("still running at its limit")};
  return {run->output, run->errors, run->exit};
}

std::string installedTorVersion() {
  const ProgramRun run = runProgram("/usr/bin/tor", {"--version"});
  const std::string prefix = "Tor version ";
  if (!run.exit || !run.out.starts_with(prefix)) return "";
  std::string version = run.out.substr(prefix.size());
  version = version.substr(0, version.find_first_of(" \n"));
  if (version.ends_with('.')) version.pop_back();
  return version;
}

Event decoded(const std::optional<std::string>& body) {
  if (!body) return {};
  auto event = decodeEvent(*body);
  return event ? *event : Event{};
}

Bootstrap awaitReady(HelperProcess& helper, std::chrono::seconds bound) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + bound;
  Bootstrap result;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    const auto body = left.count() > 0 ? helper.nextEvent(left) : std::nullopt;
    if (!body) {
      result.failure = "no ready event within " + std::to_string(bound.count()) + " s";
      return result;
    }
    Event event = decoded(body);
    if (event["event"] == EventValue("progress")) {
      result.progress.push_back(std::move(event));
    } else if (event["event"] == EventValue("ready")) {
      result.socksPort = std::get<std::int64_t>(event["socksPort"]);
      result.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return result;
    } else {
      result.failure = "instead of ready: " + *body;
      return result;
    }
  }
}

std::int64_t lastTorPid(const std::vector<std::string>& log) {
  std::int64_t pid = 0;
  for (const std::string& line : log) {
    if (line.starts_with("tor pid ")) pid = std::stoll(line.substr(8));
  }
  return pid;
}

void reportTime(const std::string& what, double seconds) {
  std::ostringstream line;
  line.precision(1);
  line << std::fixed << "e2e-time: " << what << ": " << seconds << " s\n";
  std::cout << line.str() << std::flush;
}

}  // namespace velmora::testing
