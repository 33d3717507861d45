#pragma once

// The command line of velmora-tor-register.

#include <span>
#include <string>
#include <vector>

#include "app/register/browsers.h"
#include "base/error.h"

namespace velmora::registration {

enum class Action { install, uninstall, status, help };

struct Options {
  Action action = Action::help;
  std::string extensionId;  // install: the Chromium extension allowed to connect
  std::string firefoxId;    // install: the Firefox add-on allowed to connect, or ""
  std::string host;         // install: the helper's path as given, or "" for the default
  std::vector<const Browser*> browsers;  // as named, without repeats
  bool allBrowsers = false;              // --browser all
  Scope scope = Scope::user;
};

// The arguments after the program's name. Checks the form of everything
// (actions, options, IDs, browser names); the error's text says what is
// wrong in words for the person who typed it. `--name value` and
// `--name=value` both work.
Result<Options> parseArguments(std::span<const std::string> args);

std::string usageText();

}  // namespace velmora::registration
