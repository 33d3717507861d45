#include "base/log.h"

#include "base/mutex.h"
#include "base/write_batch.h"

#include <memory>
#include <string>

namespace velmora::logger {
namespace {

struct Sink {
  Mutex mu;
  std::unique_ptr<ByteSink> target GUARDED_BY(mu);  // none: discard
  LocalTime (*now)() GUARDED_BY(mu) = nullptr;
  WriteBatch held GUARDED_BY(mu){kHeldBound};  // whole lines, empty without a target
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

std::string timestamp(const LocalTime& t) {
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

using When = WriteBatch::When;

// A log that cannot be written has nowhere to report that.
void writeHeld(Sink& s) REQUIRES(s.mu) { (void)s.held.add(*s.target, {}, When::now); }

// Puts the entry behind those held and writes them all now, or only once
// they reach the bound.
void add(std::string_view message, When when) {
  const std::string escaped = escapeControls(message);
  Sink& s = sink();
  MutexLock lock(s.mu);
  if (!s.target) return;
  std::string entry = timestamp(s.now());
  entry += escaped;
  entry.push_back('\n');
  (void)s.held.add(*s.target, entry, when);
}

}  // namespace

void toSink(std::unique_ptr<ByteSink> target, LocalTime (*now)()) {
  Sink& s = sink();
  MutexLock lock(s.mu);
  if (s.target) writeHeld(s);
  s.target = std::move(target);
  s.now = now;
}

void toNowhere() {
  Sink& s = sink();
  MutexLock lock(s.mu);
  if (s.target) writeHeld(s);
  s.target.reset();
}

std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    unsigned codePoint;
    std::size_t length;
    if (byte < 0x20 || byte == 0x7F) {
      codePoint = byte;
      length = 1;
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      codePoint = next(1);
      length = 2;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      codePoint = 0x2000 + next(2) - 0x80;
      length = 3;
    } else {
      out.push_back(text[i]);
      continue;
    }
    i += length - 1;
    if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(codePoint >> shift) & 0xF]);
    }
  }
  return out;
}

void log(std::string_view message) { add(message, When::now); }

void hold(std::string_view message) { add(message, When::atTheBound); }

void writeHeld() {
  Sink& s = sink();
  MutexLock lock(s.mu);
  if (s.target) writeHeld(s);
}

}  // namespace velmora::logger
