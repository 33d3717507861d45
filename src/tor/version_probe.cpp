#include "tor/version_probe.h"

#include "base/duration_text.h"
#include "base/log.h"
#include "platform/run_to_end.h"
#include "tor/version_line.h"

namespace velmora {
namespace {

// The most of `tor --version` that is kept. Tor prints a few hundred bytes;
// a program that prints more is not a Tor to trust, and is not waited for.
constexpr std::size_t kMaxVersionOutput = 4096;

// The version, or why there is none.
Result<std::string> versionOf(const std::string& torBinary, std::chrono::milliseconds limit,
                              const ThreadStarter& startThread) {
  platform::RunCommand command;
  command.program = torBinary;
  command.args = {"--version"};
  // Standard error is not examined, but read, so that it can never fill up.
  command.errors = platform::ErrorStream::discarded;
  command.hidden = true;
  command.limit = limit;
  command.maxOutput = kMaxVersionOutput;
  auto run = platform::runToEnd(command, startThread);
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->outputTooLong) {
    return fail("more than " + std::to_string(kMaxVersionOutput) + " bytes of output");
  }
  if (run->terminatedAtLimit) return fail("still running after " + durationInWords(limit));
  if (!run->exit) return std::unexpected(std::move(run->exit.error()));
  const auto version = matchTorVersion(run->output);
  if (!version) return fail("no version in its output");
  return std::string(*version);
}

}  // namespace

std::string probeTorVersion(const std::string& torBinary, std::chrono::milliseconds limit,
                            const ThreadStarter& startThread) {
  auto version = versionOf(torBinary, limit, startThread);
  if (!version) {
    logger::log("tor version: " + version.error().message());
    return "";
  }
  return *version;
}

}  // namespace velmora
