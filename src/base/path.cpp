#include "base/path.h"

namespace velmora {
namespace {

bool isSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume name: "C:" or "\\host\share"; 0 on POSIX.
std::size_t volumeNameLength(PathStyle style, std::string_view path) {
  if (style != PathStyle::windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  const std::size_t n = path.size();
  if (n >= 5 && isSeparator(style, path[0]) && isSeparator(style, path[1]) &&
      !isSeparator(style, path[2]) && path[2] != '.') {
    std::size_t i = 3;
    while (i < n && !isSeparator(style, path[i])) ++i;  // host
    if (i + 1 < n && !isSeparator(style, path[i + 1])) {
      ++i;
      while (i < n && !isSeparator(style, path[i])) ++i;  // share
      return i;
    }
  }
  return 0;
}

std::string toNativeSeparators(PathStyle style, std::string text) {
  if (style == PathStyle::windows) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  return text;
}

}  // namespace

std::string clean(PathStyle style, std::string_view original) {
  const std::size_t volumeLength = volumeNameLength(style, original);
  const std::string_view volume = original.substr(0, volumeLength);
  const std::string_view path = original.substr(volumeLength);
  if (path.empty()) {
    if (volumeLength > 1 && isSeparator(style, original[0])) {
      return toNativeSeparators(style, std::string(original));  // a bare UNC volume
    }
    return std::string(original) + ".";
  }

  const char separator = separatorOf(style);
  const bool rooted = isSeparator(style, path[0]);
  std::string out;
  // out[0, floor) may not be removed by "..": the root, or leading ".." components.
  std::size_t floor = 0;
  std::size_t r = 0;
  if (rooted) {
    out.push_back(separator);
    r = 1;
    floor = 1;
  }
  const std::size_t n = path.size();
  auto endsComponent = [&](std::size_t i) { return i == n || isSeparator(style, path[i]); };
  while (r < n) {
    if (isSeparator(style, path[r])) {
      ++r;
    } else if (path[r] == '.' && endsComponent(r + 1)) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && endsComponent(r + 2)) {
      r += 2;
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && out[w] != separator) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(separator);
        out += "..";
        floor = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(separator);
      for (; r < n && !isSeparator(style, path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');  // not out = ".": GCC 12 -O3 warns falsely (-Wrestrict)
  return toNativeSeparators(style, std::string(volume) + out);
}

std::string join(PathStyle style, std::initializer_list<std::string_view> components) {
  std::string joined;
  bool first = true;
  std::size_t firstVolumeLength = 0;
  for (std::string_view component : components) {
    if (component.empty()) continue;
    if (first) firstVolumeLength = volumeNameLength(style, component);
    // "C:" followed by "a" means "C:a", relative to the drive's own directory.
    const bool afterBareDrive =
        style == PathStyle::windows && joined.size() == 2 && volumeNameLength(style, joined) == 2;
    if (!first && !afterBareDrive) joined.push_back(separatorOf(style));
    joined += component;
    first = false;
  }
  if (joined.empty()) return "";
  // Only a first component can name a network share: "\" joined with "host"
  // and "share" is "\host\share" on the current drive, not "\\host\share".
  if (volumeNameLength(style, joined) > 2 && firstVolumeLength <= 2) {
    return clean(style, std::string_view(joined).substr(1));
  }
  return clean(style, joined);
}

std::string directoryPart(PathStyle style, std::string_view path) {
  const std::size_t volumeLength = volumeNameLength(style, path);
  std::size_t i = path.size();
  while (i > volumeLength && !isSeparator(style, path[i - 1])) --i;
  std::string dir = clean(style, path.substr(volumeLength, i - volumeLength));
  if (dir == "." && volumeLength > 2) return std::string(path.substr(0, volumeLength));
  return toNativeSeparators(style, std::string(path.substr(0, volumeLength))) + dir;
}

std::string baseName(PathStyle style, std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(style, path[start - 1])) --start;
  return std::string(path.substr(start));
}

bool isAbsolute(PathStyle style, std::string_view path) {
  if (style == PathStyle::posix) return !path.empty() && path[0] == '/';
  const std::size_t volumeLength = volumeNameLength(style, path);
  if (volumeLength == 0) return false;
  if (volumeLength > 2) return true;  // UNC
  return path.size() > 2 && isSeparator(style, path[2]);
}

}  // namespace velmora
