/*
 * Turns one line from Tor's control connection into a typed event, into nothing when the line is
 * of no interest, or into an error when a wanted event breaks its format. parseControlEvent strips
 * the "650 " prefix and the event's name, then hands the rest to the parser for that kind.
 * Positional words come off the front first, and what remains is read as KEY=VALUE arguments. The
 * helpers share a string_view that shrinks as each piece is taken, so pieces must be taken in the
 * order Tor sends them. Nothing is kept from one line to the next.
 */
#include "tor/control_event.h"

#include <charconv>

namespace velmora {
namespace {

using Arguments = std::vector<std::pair<std::string, std::string>>;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// -1 marks a character that is no hex digit, so takeQuoted can reject either half of an escape
// with a sign check.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the quoted string at the start of `text` (which begins with '"')
// into `out` and removes it from `text`.
Result<void> takeQuoted(std::string_view& text, std::string& out) {
  // Index 1 skips the opening quote. `text` itself is cut only on success, but after a failure
  // `out` may hold part of the value.
  std::size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    // A backslash in last place has nothing to escape; this check also keeps text[i + 1] in
    // bounds.
    if (i + 1 >= text.size()) return fail("unterminated quoted string");
    const char e = text[i + 1];
    i += 2;
    switch (e) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case '\\':
      case '"':
      case '\'': out.push_back(e); break;
      case 'x':
      case 'X': {
        // Both digits are required: \x4a gives 4 * 16 + 10 = 74, a 'J', while \x4 before the
        // closing quote fails. Running out of text counts as a bad digit.
        const int high = i < text.size() ? hexValue(text[i]) : -1;
        const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0) return fail("bad \\x escape in a quoted string");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default: {
        if (!isOctal(e)) return fail(std::string("unknown escape \\") + e + " in a quoted string");
        int value = e - '0';
        // At most two more digits join the first: \101 goes 1, 8, 65 and gives 'A', and in \1018
        // the 8 is left as a plain character.
        for (int digits = 1; digits < 3 && i < text.size() && isOctal(text[i]); ++digits) {
          value = value * 8 + (text[i++] - '0');
        }
        // Three octal digits can reach 511, which does not fit in a byte; \377 is 255 and still
        // passes.
        if (value > 255) return fail("octal escape above \\377 in a quoted string");
        out.push_back(static_cast<char>(value));
      }
    }
  }
  if (i >= text.size()) return fail("unterminated quoted string");
  text.remove_prefix(i + 1);
  return {};
}

// The value of the first argument named `key`.
const std::string* find(const Arguments& arguments, std::string_view key) {
  // The result points into `arguments`, so it must not outlive that vector. Null tells a missing
  // key from one with an empty value.
  for (const auto& [name, value] : arguments) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string> optional(const Arguments& arguments, std::string_view key) {
  const std::string* value = find(arguments, key);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The first space-separated word of `text`, removed from it with its space.
std::string_view takeWord(std::string_view& text) {
  const std::size_t space = text.find(' ');
  // Without a space, npos makes the word the whole text, and the next line empties `text`. A
  // leading space gives an empty word.
  const std::string_view word = text.substr(0, space);
  text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
  return word;
}

Result<ControlEvent> bootstrapStatus(const Arguments& arguments) {
  const std::string* progress = find(arguments, "PROGRESS");
  const std::string* tag = find(arguments, "TAG");
  const std::string* summary = find(arguments, "SUMMARY");
  if (!progress || !tag || !summary) return fail("BOOTSTRAP without PROGRESS, TAG or SUMMARY");
  BootstrapStatus status{.tag = *tag,
                         .summary = *summary,
                         .warning = optional(arguments, "WARNING"),
                         .reason = optional(arguments, "REASON"),
                         .recommendation = optional(arguments, "RECOMMENDATION")};
  const char* end = progress->data() + progress->size();
  // from_chars stops at the first character it cannot use without failing, so `stop` is compared
  // with the end too: "45%" reads as 45 but is refused. It accepts a minus sign, hence the lower
  // bound.
  const auto [stop, error] = std::from_chars(progress->data(), end, status.progress);
  if (error != std::errc() || stop != end || status.progress < 0 || status.progress > 100) {
    return fail("BOOTSTRAP PROGRESS is not a percentage: " + *progress);
  }
  return status;
}

Result<std::optional<ControlEvent>> clientStatus(std::string_view rest) {
  const std::string_view severity = takeWord(rest);
  // Checked before the action, so an unknown severity is an error even for an action that would be
  // ignored.
  if (severity != "NOTICE" && severity != "WARN" && severity != "ERR") {
    return fail("STATUS_CLIENT with an unknown severity");
  }
  const std::string_view action = takeWord(rest);
  // Other actions leave before their arguments are parsed, so an unusual format there cannot
  // become an error, which would end the event subscription.
  if (action != "CIRCUIT_ESTABLISHED" && action != "CIRCUIT_NOT_ESTABLISHED" &&
      action != "BOOTSTRAP") {
    return std::nullopt;
  }
  auto arguments = parseKeywordArguments(rest);
  if (!arguments) return std::unexpected(Error::wrap(std::string(action), arguments.error()));
  // Its arguments are not used, but they have been parsed by now, so malformed ones still fail the
  // line.
  if (action == "CIRCUIT_ESTABLISHED") return CircuitEstablished{};
  if (action == "CIRCUIT_NOT_ESTABLISHED") {
    const std::string* reason = find(*arguments, "REASON");
    if (!reason) return fail("CIRCUIT_NOT_ESTABLISHED without REASON");
    return CircuitNotEstablished{*reason};
  }
  auto status = bootstrapStatus(*arguments);
  if (!status) return std::unexpected(status.error());
  return *status;
}

Result<std::optional<ControlEvent>> orConnectionStatus(std::string_view rest) {
  (void)takeWord(rest);  // the target: never kept, so never logged or sent
  const std::string_view status = takeWord(rest);
  OrConnectionStatus event;
  if (status == "CONNECTED") {
    event.state = OrConnectionStatus::State::connected;
  } else if (status == "FAILED") {
    event.state = OrConnectionStatus::State::failed;
  } else if (status == "CLOSED") {
    event.state = OrConnectionStatus::State::closed;
  } else {
    return std::nullopt;  // LAUNCHED, NEW, or one a later Tor adds
  }
  auto arguments = parseKeywordArguments(rest);
  if (!arguments) return std::unexpected(Error::wrap("ORCONN", arguments.error()));
  // A missing ID or REASON becomes an empty string, the same as one given empty.
  event.id = optional(*arguments, "ID").value_or("");
  event.reason = optional(*arguments, "REASON").value_or("");
  return event;
}

}  // namespace

Result<Arguments> parseKeywordArguments(std::string_view text) {
  Arguments arguments;
  while (!text.empty()) {
    // Whichever of the two characters comes first decides: in "FOO BAR=1" the space is found, so
    // FOO is refused instead of "FOO BAR" becoming a key. A doubled space fails as well.
    const std::size_t equals = text.find_first_of("= ");
    if (equals == std::string_view::npos || text[equals] != '=' || equals == 0) {
      return fail("argument without KEY=: " + std::string(takeWord(text)));
    }
    std::string key(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::string value;
    if (text.starts_with('"')) {
      if (auto taken = takeQuoted(text, value); !taken) return std::unexpected(taken.error());
      if (!text.empty() && !text.starts_with(' ')) return fail("text after a quoted string");
      // Removes the one separating space, as takeWord does for a bare value. A single space at the
      // end of the line is therefore accepted.
      if (!text.empty()) text.remove_prefix(1);
    } else {
      // A bare value may be empty: "REASON= ID=3" gives REASON "" and ID "3".
      value = std::string(takeWord(text));
    }
    arguments.emplace_back(std::move(key), std::move(value));
  }
  return arguments;
}

Result<std::optional<ControlEvent>> parseControlEvent(std::string_view line) {
  // Comes before the prefix test, so an over-long line is an error whatever its kind.
  if (line.size() >= kMaxControlEventLine) {
    return fail("event line of " + std::to_string(kMaxControlEventLine) + " bytes or more");
  }
  // "650-" and "650+" begin events of several lines, which none of the
  // subscribed kinds is; anything else is not an event at all.
  if (!line.starts_with("650 ")) return std::nullopt;
  std::string_view rest = line.substr(4);
  const std::string_view kind = takeWord(rest);
  if (kind == "NETWORK_LIVENESS") {
    // Arguments that a later Tor may add after the status are no concern.
    const std::string_view status = takeWord(rest);
    if (status == "UP") return NetworkLiveness{.up = true};
    if (status == "DOWN") return NetworkLiveness{.up = false};
    return fail("NETWORK_LIVENESS neither UP nor DOWN");
  }
  if (kind == "STATUS_CLIENT") return clientStatus(rest);
  if (kind == "ORCONN") return orConnectionStatus(rest);
  return std::nullopt;
}

}  // namespace velmora
