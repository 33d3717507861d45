#include "app/client/options.h"

#include <charconv>

#include "channel/event.h"

namespace velmora::client {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

bool isRawJson(std::string_view command) { return command.starts_with('{'); }

// Reads the steps in `words` from `next` on: commands and their --wait-for.
// Stops at the first other option and leaves `next` there.
Result<void> takeSteps(const std::vector<std::string>& words, std::size_t& next,
                       std::vector<Step>& steps) {
  for (; next < words.size(); ++next) {
    const std::string& word = words[next];
    if (word == "--wait-for") {
      if (steps.empty()) return fail("--wait-for must follow a command");
      if (!steps.back().waitFor.empty()) return fail("one --wait-for per command");
      if (next + 1 == words.size()) return fail("--wait-for needs an event name");
      steps.back().waitFor = words[++next];
    } else if (word.starts_with('-') && word.size() > 1) {
      return {};
    } else {
      steps.push_back({requestFor(word), ""});
    }
  }
  return {};
}

Result<std::chrono::seconds> parseSeconds(std::string_view text) {
  int value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || value <= 0) {
    return fail("--timeout needs a whole number of seconds above 0, not \"" + std::string(text) +
                "\"");
  }
  return std::chrono::seconds(value);
}

}  // namespace

std::string requestFor(std::string_view command) {
  if (isRawJson(command)) return std::string(command);
  return "{\"cmd\":" + encodeJsonString(command) + "}";
}

Result<ClientOptions> parseArguments(const std::vector<std::string>& args) {
  ClientOptions options;
  std::size_t next = 0;
  while (next < args.size()) {
    if (auto ok = takeSteps(args, next, options.steps); !ok) return std::unexpected(ok.error());
    if (next == args.size()) break;
    std::string option = args[next++];
    std::string value;
    bool hasValue = false;
    if (const auto equals = option.find('='); equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
      hasValue = true;
    }
    const bool takesValue = option == "--host" || option == "--timeout";
    if (takesValue && !hasValue) {
      if (next == args.size()) return fail(option + " needs a value");
      value = args[next++];
    } else if (!takesValue && hasValue) {
      return fail(option + " takes no value");
    }
    if (option == "--host") {
      if (value.empty()) return fail("--host needs a path");
      options.host = value;
    } else if (option == "--timeout") {
      auto limit = parseSeconds(value);
      if (!limit) return std::unexpected(limit.error());
      options.waitLimit = *limit;
    } else if (option == "--json") {
      options.form = OutputForm::json;
    } else if (option == "--human") {
      options.form = OutputForm::human;
    } else if (option == "--help" || option == "-h") {
      options.help = true;
    } else {
      return fail("unknown option " + option);
    }
  }
  return options;
}

Result<std::vector<Step>> parseLine(std::string_view line) {
  const auto first = line.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return std::vector<Step>{};
  line = line.substr(first, line.find_last_not_of(kWhiteSpace) - first + 1);
  if (isRawJson(line)) return std::vector<Step>{{std::string(line), ""}};
  std::vector<std::string> words;
  while (!line.empty()) {
    const auto end = line.find_first_of(kWhiteSpace);
    words.emplace_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line = line.substr(line.find_first_not_of(kWhiteSpace, end));
  }
  std::vector<Step> steps;
  std::size_t next = 0;
  if (auto ok = takeSteps(words, next, steps); !ok) return std::unexpected(ok.error());
  if (next != words.size()) return fail("only --wait-for EVENT may follow a command here");
  return steps;
}

std::string usage() {
  return R"(usage: velmora-tor-client [OPTIONS] [COMMAND [--wait-for EVENT]]...

Starts a native-messaging host as a browser does (pipes on its standard input
and output), sends it the commands, prints each event it sends back, then
closes its input and reports how it exited.

A COMMAND is a name (start, stop, status, version, newIdentity), sent as
{"cmd":"NAME"}, or a JSON text starting with '{', sent as it is. Without
commands, they are read from standard input, one line each.

  --host PATH        the host to start (default: velmora-tor-helper beside
                     this program)
  --json             each event as one line of JSON (default unless standard
                     output is a terminal)
  --human            events for people: a progress bar with Tor's summaries
                     (default when standard output is a terminal)
  --wait-for EVENT   after the command before it, wait for this event (for
                     example ready) before going on; an error event instead
                     ends the session
  --timeout SECONDS  the longest wait of one --wait-for (default 300)
  -h, --help         this text

Exit status: 0 when every wait succeeded and the host exited with status 0;
1 otherwise; 2 for a bad command line.
)";
}

}  // namespace velmora::client
