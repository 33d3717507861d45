#include "app/register/manifest.h"

#include <optional>

#include "channel/event.h"
#include "channel/json_reader.h"

namespace velmora::registration {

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
  in.skipWhiteSpace();
  if (in.atEnd()) return in.unexpectedEnd();
  if (in.peek() != '{') return in.syntaxError("looking for beginning of object");
  std::optional<std::string> path;
  auto read = in.forEachMember([&](std::string key) -> Result<void> {
    in.skipWhiteSpace();
    if (key != "path" || in.atEnd() || in.peek() != '"') return in.skipValue();
    std::string value;
    if (auto ok = in.readString(&value); !ok) return ok;
    path = std::move(value);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!path) return fail("no host path in the manifest");
  return *path;
}

}  // namespace velmora::registration
