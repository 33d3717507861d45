// The child program of the spawn, wait and run tests: the roles every system
// has. Its arguments are read as the platform reads them (on Windows, the
// UTF-16 command line as CommandLineToArgvW splits it, the rules tor.exe's
// own start-up code follows too).

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/this_process.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using platform::StandardStream;

bool write(std::string_view data) { return StandardStream::output().writeAll(data).has_value(); }

// Each argument as UTF-8, followed by a NUL.
int printArguments(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& argument : args) {
    out += argument;
    out += '\0';
  }
  return write(out) ? 0 : kFailed;
}

// Copies stdin to stdout until stdin ends.
int copyInput() {
  StandardStream input = StandardStream::input();
  char buffer[4096];
  for (;;) {
    auto got = input.read(buffer);
    if (!got) return kFailed;
    if (*got == 0) return 0;
    if (!write(std::string_view(buffer, *got))) return kFailed;
  }
}

// Reads stdin until it ends and exits with kStreamEnded, so that a test can
// tell this exit from being killed.
int blockOnInput() {
  StandardStream input = StandardStream::input();
  char buffer[256];
  for (auto got = input.read(buffer); got && *got > 0; got = input.read(buffer)) {}
  return kStreamEnded;
}

int writeBothStreams() {
  const bool written = write("out") && StandardStream::error().writeAll("err").has_value();
  return written ? 0 : kFailed;
}

// `count` bytes of 'o' on stdout and of 'e' on stderr, a piece of each in
// turn, so that a reader of only one stream leaves the other one full.
int flood(std::size_t count) {
  const std::string out(4096, 'o');
  const std::string err(4096, 'e');
  for (std::size_t left = count; left > 0;) {
    const std::size_t piece = std::min(left, out.size());
    if (!write(std::string_view(out).substr(0, piece)) ||
        !StandardStream::error().writeAll(std::string_view(err).substr(0, piece))) {
      return kFailed;
    }
    left -= piece;
  }
  return 0;
}

int printWorkingDirectory() {
  std::error_code failed;
  const std::u8string path = std::filesystem::current_path(failed).u8string();
  return !failed && write(std::string(path.begin(), path.end())) ? 0 : kFailed;
}

// "started" on stdout, then nothing until it is terminated.
[[noreturn]] void hang() {
  (void)write("started");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int play(std::string_view role, const std::vector<std::string>& args) {
  if (role == "args") return printArguments(args);
  if (role == "copy") return copyInput();
  if (role == "block") return blockOnInput();
  if (role == "streams") return writeBothStreams();
  if (role == "cwd") return printWorkingDirectory();
  if (role == "hang") hang();
  if (role == "flood" && args.size() == 1) return flood(std::stoul(args[0]));
  if (role == "exit" && args.size() == 1) {
    // Base 0: "0xc0000005" as well as "3".
    platform::exitProcess(static_cast<int>(std::stoul(args[0], nullptr, 0)));
  }
  return playSystemRole(role, args).value_or(kFailed);
}

}  // namespace
}  // namespace velmora::testing

int main(int argc, char** argv) {
  std::vector<std::string> args = velmora::platform::programArguments(argc, argv);
  if (args.empty() && !velmora::platform::environmentValue("TOR_PT_MANAGED_TRANSPORT_VER").empty()) {
    return velmora::testing::actAsManagedTransport();
  }
  if (args.empty()) return velmora::testing::kFailed;
  const std::string role = args.front();
  args.erase(args.begin());
  return velmora::testing::play(role, args);
}
