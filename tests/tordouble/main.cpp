// A stand-in for the Tor client in tests: runs the script named by the
// environment variable VELMORA_TORDOUBLE_SCRIPT (see README.md).

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "control.h"
#include "os.h"
#include "script.h"

namespace tordouble {
namespace {

// Exit codes of the stand-in's own failures, apart from any a script uses.
constexpr std::uint32_t kExitSystem = 95;           // a file, socket or thread call failed
constexpr std::uint32_t kExitMissingArgument = 96;  // --CookieAuthFile / --ControlPort
constexpr std::uint32_t kExitBadScript = 97;
constexpr std::uint32_t kExitWaitTimedOut = 98;

constexpr std::size_t kChunk = 80 * 819;  // about 64 KiB of whole flood lines
constexpr auto kWaitPoll = std::chrono::milliseconds(5);
constexpr auto kWaitLimit = std::chrono::seconds(60);

[[noreturn]] void die(std::uint32_t code, const std::string& message) {
  os::write(os::Stream::Err, "tordouble: " + message + "\n");
  os::exitNow(code);
}

struct State {
  std::vector<std::string> args;
  ControlSetup control;
};

std::string valueAfter(const std::vector<std::string>& args, std::string_view flag) {
  auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || it + 1 == args.end()) {
    die(kExitMissingArgument, "no argument after " + std::string(flag));
  }
  return *(it + 1);
}

// "127.0.0.1:N" or "N".
std::uint16_t controlPort(const std::vector<std::string>& args) {
  const std::string value = valueAfter(args, "--ControlPort");
  const std::string_view digits = std::string_view(value).substr(value.rfind(':') + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0) {
    die(kExitMissingArgument, "bad --ControlPort " + value);
  }
  return port;
}

void writeRepeated(char c, std::uint64_t count) {
  const std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk)), c);
  while (count > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
    os::write(os::Stream::Out, std::string_view(chunk).substr(0, n));
    count -= n;
  }
}

// Lines of 79 'x' and a line feed; the last line is shorter but also ends in a line feed.
void flood(std::uint64_t bytes) {
  std::string chunk(kChunk, 'x');
  for (std::size_t i = 79; i < chunk.size(); i += 80) chunk[i] = '\n';
  for (; bytes >= kChunk; bytes -= kChunk) os::write(os::Stream::Out, chunk);
  if (bytes == 0) return;
  chunk.resize(static_cast<std::size_t>(bytes));
  chunk.back() = '\n';
  os::write(os::Stream::Out, chunk);
}

void waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!os::fileExists(path)) {
    if (std::chrono::steady_clock::now() > deadline)
      die(kExitWaitTimedOut, "gave up waiting for " + path);
    std::this_thread::sleep_for(kWaitPoll);
  }
}

void record(const std::string& path, const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "arg " + arg + "\n";
  auto cwd = os::currentDirectory();
  if (!cwd) die(kExitSystem, "record: " + cwd.error());
  text += "cwd " + *cwd + "\n" + os::processRecord();
  if (auto written = os::writeFile(path, text); !written)
    die(kExitSystem, "record: " + written.error());
}

void writeFileOrDie(const std::string& path, std::string_view bytes) {
  if (auto written = os::writeFile(path, bytes); !written) die(kExitSystem, written.error());
}

void queueReply(State& state, Reply::Kind kind, const Command& command) {
  state.control.replies.push_back(Reply{kind, command.text});
}

void run(const Command& command, State& state) {
  switch (command.op) {
    case Op::Out: os::write(os::Stream::Out, command.text + "\n"); break;
    case Op::Err: os::write(os::Stream::Err, command.text + "\n"); break;
    case Op::RawOut: os::write(os::Stream::Out, command.text); break;
    case Op::Sleep:
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<std::int64_t>(command.number)));
      break;
    case Op::Touch: writeFileOrDie(command.text, ""); break;
    case Op::WaitFile: waitForFile(command.text); break;
    case Op::Exit: os::exitNow(static_cast<std::uint32_t>(command.number));
    case Op::Hang:
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    case Op::Flood: flood(command.number); break;
    case Op::FloodNoLf: writeRepeated('x', command.number); break;
    case Op::LongLine:
      writeRepeated('y', command.number);
      os::write(os::Stream::Out, "\n");
      break;
    case Op::Record: record(command.text, state.args); break;
    case Op::Stdin: {
      const auto input = os::readStandardInput();
      if (!input) die(kExitSystem, "stdin: " + input.error());
      writeFileOrDie(command.text, *input);
      break;
    }
    case Op::Cookie:
      writeFileOrDie(valueAfter(state.args, "--CookieAuthFile"), command.text);
      break;
    case Op::ControlLog: state.control.logPath = command.text; break;
    case Op::EventLog: state.control.eventLogPath = command.text; break;
    case Op::Reply: queueReply(state, Reply::Kind::Text, command); break;
    case Op::ReplyClose: queueReply(state, Reply::Kind::Close, command); break;
    case Op::ReplySilent: queueReply(state, Reply::Kind::Silent, command); break;
    case Op::ReplyPartial: queueReply(state, Reply::Kind::Partial, command); break;
    case Op::ReplyExit: queueReply(state, Reply::Kind::Exit, command); break;
    case Op::ReplyEndless: queueReply(state, Reply::Kind::Endless, command); break;
    case Op::Control:
      if (auto started = startControlServer(controlPort(state.args), std::move(state.control));
          !started) {
        die(kExitSystem, started.error());
      }
      break;
    case Op::Emit:
      if (!emitEvent(command.text, kWaitLimit)) {
        die(kExitWaitTimedOut, "emit: no subscriber after 60 s");
      }
      break;
  }
}

[[noreturn]] void runMain(int argc, char** argv) {
  os::init();
  State state{os::arguments(argc, argv), {}};
  const auto path = os::environment("VELMORA_TORDOUBLE_SCRIPT");
  if (!path) die(kExitBadScript, "VELMORA_TORDOUBLE_SCRIPT is not set");
  const auto text = os::readFile(*path);
  if (!text) die(kExitBadScript, text.error());
  const auto script = parseScript(*text, os::kMaxExitCode);
  if (!script) die(kExitBadScript, *path + ": " + script.error());

  const bool version = state.args.size() == 1 && state.args[0] == "--version";
  for (const Command& command : version ? script->version : script->run) run(command, state);
  os::exitNow(0);
}

}  // namespace
}  // namespace tordouble

int main(int argc, char** argv) { tordouble::runMain(argc, argv); }
