#include "log_lines.h"

#include <algorithm>
#include <sstream>

namespace velmora::testing {
namespace {

bool hasTimestamp(const std::string& line) {
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> allLogMessages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    messages.push_back(hasTimestamp(line) ? line.substr(20) : line);
  }
  return messages;
}

bool explainsATermination(const std::string& message) {
  return message.starts_with("tor shutdown request failed: ") ||
         message.starts_with("tor still running ");
}

std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> messages = allLogMessages(log);
  std::erase_if(messages, explainsATermination);
  return messages;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string missingInOrder(const std::vector<std::string>& log,
                           const std::vector<std::string>& parts) {
  auto line = log.begin();
  for (const std::string& part : parts) {
    line = std::find_if(line, log.end(),
                        [&](const std::string& l) { return l.find(part) != std::string::npos; });
    if (line == log.end()) return part;
    ++line;
  }
  return "";
}

}  // namespace velmora::testing
