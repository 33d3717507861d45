#include "app/register/manifest.h"

#include <optional>

#include "channel/event.h"
#include "channel/json_reader.h"

namespace velmora::registration {
namespace {

// Skips one value whole. Nested containers are only counted, not checked:
// the member read here is a string at the top level.
Result<void> skipValue(JsonReader& in) {
  int depth = 0;
  do {
    in.skipWhiteSpace();
    if (in.atEnd()) return in.unexpectedEnd();
    const char c = in.peek();
    Result<void> token{};
    if (c == '"') {
      token = in.readString(nullptr);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (auto number = in.readNumber(); !number) token = std::unexpected(number.error());
    } else if (c == 't' || c == 'f' || c == 'n') {
      token = in.readLiteral(c == 't' ? "true" : c == 'f' ? "false" : "null");
    } else if (c == '{' || c == '[') {
      ++depth;
      in.advance();
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
      in.advance();
    } else if ((c == ',' || c == ':') && depth > 0) {
      in.advance();
    } else {
      return in.syntaxError("looking for beginning of value");
    }
    if (!token) return token;
  } while (depth > 0);
  return {};
}

Result<void> expect(JsonReader& in, char c, const char* context) {
  in.skipWhiteSpace();
  if (in.atEnd()) return in.unexpectedEnd();
  if (in.peek() != c) return in.syntaxError(context);
  in.advance();
  return {};
}

}  // namespace

std::string manifestText(Family family, std::string_view hostPath, std::string_view allowed) {
  const bool chromium = family == Family::chromium;
  const std::string who =
      chromium ? "chrome-extension://" + std::string(allowed) + "/" : std::string(allowed);
  std::string text = "{\n";
  text += "  \"name\": " + encodeJsonString(kHostName) + ",\n";
  text += "  \"description\": " + encodeJsonString("Velmora Tor helper") + ",\n";
  text += "  \"path\": " + encodeJsonString(hostPath) + ",\n";
  text += "  \"type\": \"stdio\",\n";
  text += std::string("  \"") + (chromium ? "allowed_origins" : "allowed_extensions") + "\": [" +
          encodeJsonString(who) + "]\n";
  text += "}\n";
  return text;
}

Result<std::string> manifestHostPath(std::string_view text) {
  JsonReader in(text);
  if (auto open = expect(in, '{', "looking for beginning of object"); !open) {
    return std::unexpected(open.error());
  }
  std::optional<std::string> path;
  in.skipWhiteSpace();
  if (!in.atEnd() && in.peek() == '}') return fail("no host path in the manifest");
  for (;;) {
    in.skipWhiteSpace();
    if (in.atEnd()) return in.unexpectedEnd();
    if (in.peek() != '"') return in.syntaxError("looking for beginning of object key string");
    std::string key;
    if (auto read = in.readString(&key); !read) return std::unexpected(read.error());
    if (auto colon = expect(in, ':', "after object key"); !colon) {
      return std::unexpected(colon.error());
    }
    in.skipWhiteSpace();
    if (key == "path" && !in.atEnd() && in.peek() == '"') {
      std::string value;
      if (auto read = in.readString(&value); !read) return std::unexpected(read.error());
      path = std::move(value);
    } else if (auto skipped = skipValue(in); !skipped) {
      return std::unexpected(skipped.error());
    }
    in.skipWhiteSpace();
    if (in.atEnd()) return in.unexpectedEnd();
    if (in.peek() == '}') break;
    if (in.peek() != ',') return in.syntaxError("after object key:value pair");
    in.advance();
  }
  if (!path) return fail("no host path in the manifest");
  return *path;
}

}  // namespace velmora::registration
