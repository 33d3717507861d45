#pragma once

// The stand-in's script: parsed whole before anything runs, so a broken
// script fails at once with the line it breaks on. README.md describes it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tordouble {

enum class Op {
  Out,
  Err,
  RawOut,
  Sleep,
  Touch,
  WaitFile,
  Exit,
  Hang,
  Flood,
  FloodNoLf,
  LongLine,
  Record,
  Stdin,
  Cookie,
  ControlLog,
  Reply,
  ReplyClose,
  ReplySilent,
  ReplyPartial,
  ReplyExit,
  ReplyEndless,
  EventLog,
  Control,
  Emit,
};

struct Command {
  Op op;
  std::string text;          // decoded TEXT, a PATH as written, or the cookie's bytes
  std::uint64_t number = 0;  // MS, BYTES, N or the exit code
};

struct Script {
  std::vector<Command> run;      // lines before "[version]"
  std::vector<Command> version;  // lines after it
};

// Errors read "line N: <what is wrong>". An exit code above maxExitCode is
// one of them.
std::expected<Script, std::string> parseScript(std::string_view text, std::uint32_t maxExitCode);

}  // namespace tordouble
