#include "stand_in_record.h"

#include <sstream>

namespace velmora::testing {

StandInRecord parseRecord(const std::string& text) {
  StandInRecord record;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "arg") {
      record.args.push_back(value);
    } else if (key == "cwd") {
      record.cwd = value;
    } else if (key == "pid") {
      record.pid = std::stoll(value);
    } else if (key == "fd") {
      const auto split = value.find(' ');
      record.descriptors[std::stoi(value.substr(0, split))] = value.substr(split + 1);
    } else if (key == "stdin" || key == "stdout" || key == "stderr") {
      record.stdHandles[key] = value;
    }
  }
  return record;
}

StandInRecord waitForRecord(const Fixture& fixture, const std::string& name) {
  StandInRecord record;
  eventually([&] {
    record = parseRecord(fixture.readFile(name));
    return !record.cwd.empty();
  });
  return record;
}

}  // namespace velmora::testing
