// The transport program that the bundle links (lyrebird, as the suite built
// it), started the way Tor starts a client transport (the managed-proxy
// environment of the pluggable-transport protocol): it announces its
// transports on standard output and ends when its standard input closes.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "os_probe.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "real_tor.h"

namespace velmora::testing {
namespace {

struct TransportCase {
  std::string program;                  // in the bundle's pluggable_transports/
  std::vector<std::string> transports;  // asked for, in this order
};

std::ostream& operator<<(std::ostream& out, const TransportCase& c) { return out << c.program; }

class TransportHandshake : public ::testing::TestWithParam<TransportCase> {};

// The lines a transport program writes up to and including "CMETHODS DONE",
// or up to its output's end; bounded: a program that says nothing more within
// the bound is ended, which ends its output.
std::vector<std::string> announcement(platform::File& output, platform::Process& program) {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;  // guarded by mu
  std::vector<std::string> lines;
  std::thread reader([&] {
    std::string pending;
    char buffer[512];
    for (auto n = output.read(buffer); n && *n > 0; n = output.read(buffer)) {
      pending.append(buffer, *n);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::lock_guard lock(mu);
        lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        if (lines.back() == "CMETHODS DONE") done = true;
      }
      if (done) break;
    }
    std::lock_guard lock(mu);
    done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mu);
    if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
      lock.unlock();
      (void)program.terminate();
    }
  }
  reader.join();
  return lines;
}

TEST_P(TransportHandshake, AnnouncesItsTransportsAndEndsWithItsInput) {
  const TransportCase& c = GetParam();
  Fixture fixture("e2e-pt-" + c.program);
  // The bundle that the private network's script writes, with its links to Debian's programs.
  ASSERT_TRUE(makeUnreachableBundle(utf8(fixture.bundleDir())));
  const std::string program = utf8(fixture.bundleDir() / "pluggable_transports" / c.program);
  std::string transports;
  for (const std::string& t : c.transports) transports += (transports.empty() ? "" : ",") + t;

  auto input = platform::createPipe();
  auto output = platform::createPipe();
  ASSERT_TRUE(input && output);
  platform::SpawnOptions options;
  options.program = program;
  options.environment = {{"TOR_PT_MANAGED_TRANSPORT_VER", "1"},
                         {"TOR_PT_CLIENT_TRANSPORTS", transports},
                         {"TOR_PT_STATE_LOCATION", fixture.path("pt_state")},
                         {"TOR_PT_EXIT_ON_STDIN_CLOSE", "1"}};
  options.stdio = {.input = &input->readEnd, .output = &output->writeEnd, .error = nullptr};
  auto started = platform::spawn(options);
  ASSERT_TRUE(started) << started.error().message();
  input->readEnd.close();
  output->writeEnd.close();

  const std::vector<std::string> lines = announcement(output->readEnd, **started);
  std::ostringstream all;
  for (const std::string& line : lines) all << line << '\n';
  // Its STATUS lines (its version) are left out.
  std::vector<std::string> methods;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(methods),
               [](const std::string& line) { return !line.starts_with("STATUS "); });
  ASSERT_EQ(methods.size(), c.transports.size() + 2) << all.str();
  EXPECT_EQ(methods.front(), "VERSION 1");
  for (std::size_t i = 0; i < c.transports.size(); ++i) {
    const std::regex method("CMETHOD " + c.transports[i] + R"( socks5 127\.0\.0\.1:\d+)");
    EXPECT_TRUE(std::regex_match(methods[i + 1], method)) << methods[i + 1];
  }
  EXPECT_EQ(methods.back(), "CMETHODS DONE");

  // Tor ends its transports by closing their input; a transport left behind
  // would outlive Tor.
  const std::int64_t pid = (*started)->pid();
  input->writeEnd.close();
  const bool ended = eventually([&] { return processGone(pid); });
  if (!ended) (void)(*started)->terminate();
  EXPECT_TRUE(ended) << c.program << " still runs after its input closed";
  EXPECT_TRUE((*started)->wait());
}

INSTANTIATE_TEST_SUITE_P(BundleTransports, TransportHandshake,
                         ::testing::Values(TransportCase{"lyrebird", {"obfs4", "meek_lite", "webtunnel",
                                                                      "snowflake"}}),
                         [](const auto& test) {
                           std::string name = test.param.program;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace velmora::testing
