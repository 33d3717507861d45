#pragma once

// velmora-tor-client's command line, and the commands a person types one per
// line, turned into what to send.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::client {

// One request, and the event to wait for after it ("" for none).
struct Step {
  std::string request;
  std::string waitFor;
};

enum class OutputForm { automatic, json, human };

struct ClientOptions {
  std::string host;  // "": velmora-tor-helper beside the client
  OutputForm form = OutputForm::automatic;
  std::chrono::seconds waitLimit{300};
  std::vector<Step> steps;  // none: read commands from standard input
  bool help = false;
};

// The arguments after the program name. Options may stand anywhere; a
// --wait-for belongs to the command before it.
Result<ClientOptions> parseArguments(const std::vector<std::string>& args);

// A typed line: a JSON text starting with '{' sent whole, or commands
// separated by white space, each optionally followed by --wait-for EVENT.
// A blank line gives no step.
Result<std::vector<Step>> parseLine(std::string_view line);

// The request body for a command: a text starting with '{' as it is, any
// other word as {"cmd":"<word>"}.
std::string requestFor(std::string_view command);

std::string usage();

}  // namespace velmora::client
