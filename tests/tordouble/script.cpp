#include "script.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace tordouble {
namespace {

enum class Arg { None, Text, Path, Number, ExitCode, Hex };

struct Syntax {
  std::string_view name;
  Op op;
  Arg arg;
};

constexpr std::array kSyntax{
    Syntax{"out", Op::Out, Arg::Text},
    Syntax{"err", Op::Err, Arg::Text},
    Syntax{"rawout", Op::RawOut, Arg::Text},
    Syntax{"sleep", Op::Sleep, Arg::Number},
    Syntax{"touch", Op::Touch, Arg::Path},
    Syntax{"waitfile", Op::WaitFile, Arg::Path},
    Syntax{"exit", Op::Exit, Arg::ExitCode},
    Syntax{"hang", Op::Hang, Arg::None},
    Syntax{"flood", Op::Flood, Arg::Number},
    Syntax{"floodnolf", Op::FloodNoLf, Arg::Number},
    Syntax{"longline", Op::LongLine, Arg::Number},
    Syntax{"record", Op::Record, Arg::Path},
    Syntax{"stdin", Op::Stdin, Arg::Path},
    Syntax{"cookie", Op::Cookie, Arg::Hex},
    Syntax{"controllog", Op::ControlLog, Arg::Path},
    Syntax{"reply", Op::Reply, Arg::Text},
    Syntax{"replyclose", Op::ReplyClose, Arg::None},
    Syntax{"replysilent", Op::ReplySilent, Arg::None},
    Syntax{"replypartial", Op::ReplyPartial, Arg::Text},
    Syntax{"replyexit", Op::ReplyExit, Arg::Text},
    Syntax{"replyendless", Op::ReplyEndless, Arg::None},
    Syntax{"eventlog", Op::EventLog, Arg::Path},
    Syntax{"control", Op::Control, Arg::None},
    Syntax{"emit", Op::Emit, Arg::Text},
};

using Parsed = std::expected<Command, std::string>;

std::optional<std::uint64_t> parseUnsigned(std::string_view text, int base) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<char> hexByte(std::string_view two) {
  if (two.size() != 2) return std::nullopt;
  auto value = parseUnsigned(two, 16);
  if (!value) return std::nullopt;
  return static_cast<char>(*value);
}

std::expected<std::string, std::string> decodeEscapes(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i == in.size()) return std::unexpected("backslash at the end");
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        auto byte = hexByte(in.substr(i + 1, 2));
        if (!byte) return std::unexpected("\\x needs two hex digits");
        out += *byte;
        i += 2;
        break;
      }
      default: return std::unexpected(std::string("unknown escape \\") + in[i]);
    }
  }
  return out;
}

std::expected<std::string, std::string> decodeHex(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    auto byte = hexByte(in.substr(i, 2));
    if (!byte) return std::unexpected("cookie needs pairs of hex digits");
    out += *byte;
  }
  return out;
}

Parsed parseArgument(Command command, Arg arg, std::string_view value, std::uint32_t maxExitCode) {
  switch (arg) {
    case Arg::None: return command;
    case Arg::Text:
    case Arg::Hex: {
      auto decoded = arg == Arg::Text ? decodeEscapes(value) : decodeHex(value);
      if (!decoded) return std::unexpected(decoded.error());
      command.text = std::move(*decoded);
      return command;
    }
    case Arg::Path:
      if (value.empty()) return std::unexpected("a path is needed");
      command.text = value;
      return command;
    case Arg::Number:
    case Arg::ExitCode: {
      const bool hex = arg == Arg::ExitCode && (value.starts_with("0x") || value.starts_with("0X"));
      auto number = hex ? parseUnsigned(value.substr(2), 16) : parseUnsigned(value, 10);
      const std::uint64_t max = arg == Arg::ExitCode ? maxExitCode
                                : command.op == Op::Sleep
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : std::numeric_limits<std::uint64_t>::max();
      if (!number || *number > max) {
        return std::unexpected("bad number '" + std::string(value) + "'");
      }
      command.number = *number;
      return command;
    }
  }
  return std::unexpected("unreachable argument kind");
}

Parsed parseLine(std::string_view line, std::uint32_t maxExitCode) {
  const std::size_t space = line.find(' ');
  const std::string_view name = line.substr(0, space);
  const bool hasArgument = space != std::string_view::npos;
  const std::string_view value = hasArgument ? line.substr(space + 1) : std::string_view{};
  for (const Syntax& syntax : kSyntax) {
    if (syntax.name != name) continue;
    if (syntax.arg == Arg::None && hasArgument) {
      return std::unexpected(std::string(name) + " takes no argument");
    }
    return parseArgument(Command{syntax.op, {}, 0}, syntax.arg, value, maxExitCode);
  }
  return std::unexpected("unknown command '" + std::string(name) + "'");
}

// The control server takes its replies and log path when it starts.
bool configuresControl(Op op) {
  return op == Op::ControlLog || op == Op::Reply || op == Op::ReplyClose || op == Op::ReplySilent ||
         op == Op::ReplyPartial || op == Op::ReplyExit || op == Op::ReplyEndless ||
         op == Op::EventLog || op == Op::Control;
}

}  // namespace

std::expected<Script, std::string> parseScript(std::string_view text, std::uint32_t maxExitCode) {
  Script script;
  std::vector<Command>* section = &script.run;
  bool controlStarted = false;  // in the current section
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a script written with CRLF
    if (line.empty() || line.starts_with('#')) continue;

    auto error = [number](const std::string& what) {
      return std::unexpected("line " + std::to_string(number) + ": " + what);
    };
    if (line == "[version]") {
      if (section == &script.version) return error("second [version]");
      section = &script.version;
      controlStarted = false;
      continue;
    }
    auto command = parseLine(line, maxExitCode);
    if (!command) return error(command.error());
    if (controlStarted && configuresControl(command->op)) {
      return error("control is already started");
    }
    controlStarted = controlStarted || command->op == Op::Control;
    section->push_back(std::move(*command));
  }
  return script;
}

}  // namespace tordouble
