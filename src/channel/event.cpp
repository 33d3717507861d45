#include "channel/event.h"

#include "base/text.h"
#include "channel/utf8.h"

namespace velmora {
namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
}

void appendValue(std::string& out, const EventValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += encodeJsonString(*text);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*number);
  } else {
    out += std::get<bool>(value) ? "true" : "false";
  }
}

}  // namespace

std::string encodeJsonString(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, byte); break;
        default:
          if (byte < 0x20) {
            appendUnicodeEscape(out, byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++i;
      continue;
    }
    const Utf8Sequence seq = decodeUtf8(text.substr(i));
    if (!seq.valid) {
      out += "\\ufffd";
    } else if (seq.codePoint == 0x2028 || seq.codePoint == 0x2029) {
      appendUnicodeEscape(out, seq.codePoint);
    } else {
      out.append(text.substr(i, seq.length));
    }
    i += seq.length;
  }
  out.push_back('"');
  return out;
}

std::string encodeEvent(const Event& event) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : event) {
    if (!first) out.push_back(',');
    first = false;
    out += encodeJsonString(key);
    out.push_back(':');
    appendValue(out, value);
  }
  out.push_back('}');
  return out;
}

}  // namespace velmora
