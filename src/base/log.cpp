#include "base/log.h"

#include <mutex>
#include <string>

namespace velmora::logger {
namespace {

struct Sink {
  std::mutex mu;
  platform::File file = platform::File::standardError();  // guarded by mu; closed: discard
};

// Never destroyed: threads may log while the process ends.
Sink& sink() {
  static Sink* const instance = new Sink;
  return *instance;
}

void appendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

std::string timestamp() {
  const platform::LocalTime t = platform::localTimeNow();
  std::string out = std::to_string(t.year);
  out.push_back('/');
  appendTwoDigits(out, t.month);
  out.push_back('/');
  appendTwoDigits(out, t.day);
  out.push_back(' ');
  appendTwoDigits(out, t.hour);
  out.push_back(':');
  appendTwoDigits(out, t.minute);
  out.push_back(':');
  appendTwoDigits(out, t.second);
  out.push_back(' ');
  return out;
}

}  // namespace

void toFile(platform::File file) {
  std::lock_guard lock(sink().mu);
  sink().file = std::move(file);
}

void toNowhere() {
  std::lock_guard lock(sink().mu);
  sink().file = platform::File();
}

void log(std::string_view message) {
  std::string entry = timestamp();
  entry += message;
  if (entry.back() != '\n') entry.push_back('\n');
  std::lock_guard lock(sink().mu);
  if (sink().file.isOpen()) (void)sink().file.writeAll(entry);
}

}  // namespace velmora::logger
