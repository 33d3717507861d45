#include "app/client/human_form.h"

#include <algorithm>
#include <optional>

namespace velmora::client {
namespace {

constexpr std::int64_t kBarWidth = 20;
// A redrawn line must not wrap, or the carriage return no longer reaches its start.
constexpr std::size_t kRedrawWidth = 79;

// At most `width` bytes, cut before a UTF-8 continuation byte, never inside a character.
std::string cut(std::string text, std::size_t width) {
  if (text.size() <= width) return text;
  std::size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

const std::string* text(const Event& event, const std::string& key) {
  const auto it = event.find(key);
  return it == event.end() ? nullptr : std::get_if<std::string>(&it->second);
}

std::optional<std::int64_t> integer(const Event& event, const std::string& key) {
  const auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&it->second)) return *value;
  return std::nullopt;
}

std::optional<bool> flag(const Event& event, const std::string& key) {
  const auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  if (const auto* value = std::get_if<bool>(&it->second)) return *value;
  return std::nullopt;
}

// A host's text never moves the cursor or switches the terminal's modes.
std::string printable(std::string_view raw) {
  std::string out(raw);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

std::string valueText(const EventValue& value) { return printable(encodeEventValue(value)); }

// Every member but "event", as key=value.
std::string generic(const Event& event) {
  const std::string* name = text(event, "event");
  std::string out = name ? printable(*name) : "(event without a name)";
  bool first = true;
  for (const auto& [key, value] : event) {
    if (key == "event" && name) continue;
    out += first ? ": " : ", ";
    first = false;
    out += printable(key) + "=" + valueText(value);
  }
  return out;
}

std::optional<std::string> ready(const Event& e) {
  const auto port = integer(e, "socksPort");
  if (!port) return std::nullopt;
  const std::string n = std::to_string(*port);
  return "Tor is ready: SOCKS port " + n + " (socks5://127.0.0.1:" + n + ")";
}

std::optional<std::string> status(const Event& e) {
  const auto running = flag(e, "running");
  const auto isReady = flag(e, "ready");
  const auto percent = integer(e, "percent");
  const auto port = integer(e, "socksPort");
  if (!running || !isReady || !percent || !port) return std::nullopt;
  if (!*running) return "status: Tor is not running";
  if (*isReady) return "status: Tor is running and ready, SOCKS port " + std::to_string(*port);
  return "status: Tor is running, bootstrapped " + std::to_string(*percent) + " %";
}

std::optional<std::string> version(const Event& e) {
  const std::string* helper = text(e, "version");
  const std::string* tor = text(e, "tor");
  if (!helper || !tor) return std::nullopt;
  return "versions: helper " + printable(*helper) + ", Tor " +
         (tor->empty() ? std::string("unknown") : printable(*tor));
}

std::optional<std::string> identity(const Event& e) {
  const auto ok = flag(e, "ok");
  if (!ok) return std::nullopt;
  if (*ok) return std::string("new identity: Tor uses new circuits from now on");
  const std::string* message = text(e, "message");
  return "new identity refused: " + (message ? printable(*message) : std::string("(no reason)"));
}

std::optional<std::string> error(const Event& e) {
  const std::string* message = text(e, "message");
  if (!message) return std::nullopt;
  return "error: " + printable(*message);
}

std::optional<std::string> stopped(const Event&) { return std::string("Tor stopped"); }

}  // namespace

std::string progressBar(std::int64_t percent) {
  const std::int64_t shown = std::clamp<std::int64_t>(percent, 0, 100);
  const auto filled = static_cast<std::size_t>(shown * kBarWidth / 100);
  const std::string number = std::to_string(percent);
  std::string bar = "[";
  bar.append(filled, '#');
  bar.append(static_cast<std::size_t>(kBarWidth) - filled, '-');
  bar += "] ";
  if (number.size() < 3) bar.append(3 - number.size(), ' ');
  bar += number;
  bar += " %";
  return bar;
}

std::string HumanForm::event(const Event& event) {
  const std::string* name = text(event, "event");
  if (name && *name == "progress") {
    const auto percent = integer(event, "percent");
    const std::string* summary = text(event, "summary");
    if (percent && summary) return progress(*percent, *summary);
  }
  using Formatter = std::optional<std::string> (*)(const Event&);
  static constexpr std::pair<std::string_view, Formatter> kFormatters[] = {
      {"ready", ready},       {"status", status}, {"version", version},
      {"identity", identity}, {"error", error},   {"stopped", stopped},
  };
  std::optional<std::string> shown;
  for (const auto& [eventName, formatter] : kFormatters) {
    if (name && *name == eventName) shown = formatter(event);
  }
  return line(shown ? *shown : generic(event));
}

std::string HumanForm::undecodable(std::string_view body, std::string_view reason) {
  return line("undecodable event (" + printable(reason) + "): " + printable(body));
}

std::string HumanForm::note(std::string_view text) { return line(printable(text)); }

std::string HumanForm::finish() {
  if (openWidth_ == 0) return "";
  openWidth_ = 0;
  return "\n";
}

std::string HumanForm::progress(std::int64_t percent, std::string_view summary) {
  std::string shown = "Tor " + progressBar(percent) + "  " + printable(summary);
  if (!redraw_) return shown + "\n";
  shown = cut(std::move(shown), kRedrawWidth);
  // Blanks cover the rest of a longer line drawn before.
  const std::size_t width = shown.size();
  if (width < openWidth_) shown.append(openWidth_ - width, ' ');
  openWidth_ = std::max<std::size_t>(width, 1);
  std::string redrawn = "\r";
  redrawn += shown;
  return redrawn;
}

std::string HumanForm::line(const std::string& text) { return finish() + text + "\n"; }

}  // namespace velmora::client
