#pragma once

// The child program of the spawn, wait and run tests (test_child, next to
// unit_tests). Its first argument names a role; it reports on its standard
// output what the tests check, and its exit code says whether it could.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "distributor/transport_arguments.h"
#include "platform/child_process.h"
#include "platform/run_to_end.h"
#include "platform/system.h"
#include "platform/this_process.h"

namespace velmora::testing {

inline constexpr int kStreamEnded = 7;  // "block" saw its stdin end
inline constexpr int kFailed = 2;       // a role that could not do its job, or none

// The roles only one system has: nullopt for a role it does not know.
std::optional<int> playSystemRole(std::string_view role, const std::vector<std::string>& args);

// Started without arguments in a managed transport's environment, the child
// acts as a transport program: TOR_PT_CLIENT_TRANSPORTS names what it acts
// out (transport_child_roles.cpp). "meek_lite" checks its environment,
// serves SOCKS5 for kTunnelArguments to kTunnelHost:kTunnelPort, answers
// "ping" with "pong", and once its stdin ends leaves kStdinEndedMark in its
// state folder and exits.
int actAsManagedTransport();

inline const distributor::TransportArguments kTunnelArguments = {
    {"url", "https://meek.example/moat"}, {"front", "front.example"}};
inline constexpr std::string_view kTunnelHost = "bridges.torproject.org";
inline constexpr std::uint16_t kTunnelPort = 443;
inline constexpr std::string_view kTunnelProxy = "socks5://user:secret@127.0.0.1:9";
inline constexpr std::string_view kStdinEndedMark = "stdin-ended";

inline std::string testChildPath() {
  using platform::kPathStyle;
  auto self = platform::executablePath();
  const std::string name = "test_child" + std::string(platform::kExecutableSuffix);
  return join(kPathStyle, {directoryPart(kPathStyle, self.value_or("")), name});
}

inline platform::SpawnOptions testChildOptions(std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = testChildPath();
  options.args = std::move(args);
  return options;
}

// The child run to its end, within a limit no role comes near unless it hangs.
inline platform::RunCommand testChildCommand(std::vector<std::string> args) {
  platform::RunCommand command;
  command.program = testChildPath();
  command.args = std::move(args);
  command.limit = std::chrono::seconds(60);
  return command;
}

inline std::string statusText(const Result<void>& result) {
  return result ? "success" : result.error().message();
}

inline std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t end = text.find('\0'); end != std::string_view::npos; end = text.find('\0')) {
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace velmora::testing
