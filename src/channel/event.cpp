#include "channel/event.h"

#include "base/text.h"
#include "channel/utf8.h"

namespace velmora {
namespace {

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(code >> shift) & 0xF]);
}

void appendMembers(std::string& out, const Event& members);

template <typename T, typename AppendOne>
void appendList(std::string& out, const std::vector<T>& items, AppendOne appendOne) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendOne(items[i]);
  }
  out.push_back(']');
}

void appendValue(std::string& out, const EventValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += encodeJsonString(*text);
  } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*number);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    out += *flag ? "true" : "false";
  } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
    appendList(out, *texts, [&](const std::string& item) { out += encodeJsonString(item); });
  } else {
    appendList(out, std::get<EventObjects>(value),
               [&](const EventObject& object) { appendMembers(out, object.members); });
  }
}

void appendMembers(std::string& out, const Event& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    out += encodeJsonString(key);
    out.push_back(':');
    appendValue(out, value);
  }
  out.push_back('}');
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

std::string encodeEventValue(const EventValue& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

std::string encodeEvent(const Event& event) {
  std::string out;
  appendMembers(out, event);
  return out;
}

}  // namespace velmora
