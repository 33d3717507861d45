/*
 * Checks purely textual path handling (cleaning, joining, splitting and the absolute test) under
 * both Windows and POSIX rules. The style is an argument of each call, so both rule sets run in
 * the same build. Each test walks a constexpr table whose rows hold a style, an input and the
 * exact expected result, so separators and trailing separators count. The checks are non-fatal and
 * traced with the style and input, so one bad row is identified and the rows after it still run.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace velmora {
namespace {

constexpr PathStyle kWin = PathStyle::windows;
constexpr PathStyle kPosix = PathStyle::posix;

// Used only to label failures. Whatever is not windows reads as "posix", so a further style would
// need a branch here.
std::string styleName(PathStyle style) { return style == kWin ? "windows" : "posix"; }

struct CleanCase {
  PathStyle style;
  std::string_view path;
  std::string_view cleaned;
};

// A ".." removes the name before it, is dropped at a root and is kept at the start of a relative
// path. In "a\..\..\x" the first ".." cancels "a" and the second stays, giving "..\x", while
// "C:\a\..\..\.." stops at "C:\". A drive without a separator is relative, so "C:" becomes "C:."
// and "C:a\..\.." becomes "C:..". Host and share together act as the root, which is why
// "\\host\share\x\..\..\y" keeps both.
constexpr CleanCase kCleanCases[] = {
    {kWin, "C:\\b\\..\\t\\", "C:\\t"},
    {kWin, "C:\\Data\\Local", "C:\\Data\\Local"},
    {kWin, "C:/Data/Local/", "C:\\Data\\Local"},
    {kWin, "a/b\\c", "a\\b\\c"},
    {kWin, "C:\\a\\\\b", "C:\\a\\b"},
    {kWin, "C:\\a\\.\\b\\.", "C:\\a\\b"},
    {kWin, "C:\\a/./b//..\\c", "C:\\a\\c"},
    {kWin, "c:\\x", "c:\\x"},
    {kWin, "C:\\", "C:\\"},
    {kWin, "C:/", "C:\\"},
    {kWin, "C:", "C:."},
    {kWin, "C:..\\x", "C:..\\x"},
    {kWin, "C:a\\..\\..", "C:.."},
    {kWin, "C:\\..\\x", "C:\\x"},
    {kWin, "C:\\a\\..\\..\\..", "C:\\"},
    {kWin, "\\..\\x", "\\x"},
    {kWin, "..\\..\\x", "..\\..\\x"},
    {kWin, "a\\..\\..\\x", "..\\x"},
    {kWin, "..\\a\\..\\..", "..\\.."},
    {kWin, "a\\..", "."},
    {kWin, ".\\", "."},
    {kWin, ".", "."},
    {kWin, "", "."},
    {kWin, "\\\\host\\share", "\\\\host\\share"},
    {kWin, "\\\\host\\share\\", "\\\\host\\share\\"},
    {kWin, "\\\\host\\share\\x", "\\\\host\\share\\x"},
    {kWin, "//host/share/x", "\\\\host\\share\\x"},
    {kWin, "\\\\host\\share\\x\\..\\..\\y", "\\\\host\\share\\y"},
    {kWin, "D:\\x\\..\\y\\", "D:\\y"},
    {kPosix, "a//b", "a/b"},
    {kPosix, "a/./b", "a/b"},
    {kPosix, "a/../b", "b"},
    {kPosix, "/../x", "/x"},
    {kPosix, "../../x", "../../x"},
    {kPosix, "a/../../x", "../x"},
    {kPosix, "a/..", "."},
    {kPosix, "a/../..", ".."},
    {kPosix, "/a/b/../..", "/"},
    {kPosix, "./a/", "a"},
    {kPosix, "/", "/"},
    {kPosix, "//", "/"},
    {kPosix, "", "."},
    {kPosix, ".", "."},
    {kPosix, ".../a/..b", ".../a/..b"},
    // A backslash is an ordinary character, and there are no volume names.
    {kPosix, "C:\\x\\..\\y", "C:\\x\\..\\y"},
    {kPosix, "C:/x/../y", "C:/y"},
};

TEST(Path, Clean) {
  for (const CleanCase& c : kCleanCases) {
    // The view is copied into a string because operator+ does not join a std::string and a
    // string_view.
    SCOPED_TRACE(styleName(c.style) + " \"" + std::string(c.path) + "\"");
    EXPECT_EQ(clean(c.style, c.path), c.cleaned);
  }
}

// Each row has four slots. Shorter joins fill the rest with "", so they depend on empty components
// adding neither a name nor a separator.
struct JoinCase {
  PathStyle style;
  std::array<std::string_view, 4> components;  // "" components are skipped
  std::string_view joined;
};

// The joined text is also cleaned: "a", "..", "..", "b" gives "..\b". The exception is a join of
// nothing, which stays "" where cleaning "" gives ".". A later component never restarts the path,
// so POSIX "a" and "/b" give "a/b". A network root survives only if the first component already
// holds host and share: "\\host\share" keeps its double backslash, but "\\host" followed by
// "share" is reduced to a single one.
constexpr JoinCase kJoinCases[] = {
    {kWin,
     {"C:\\Data\\Local", "Velmora", "TorHelper", "state"},
     "C:\\Data\\Local\\Velmora\\TorHelper\\state"},
    {kWin,
     {"C:\\Data\\Local\\", "Velmora", "TorHelper", "state"},
     "C:\\Data\\Local\\Velmora\\TorHelper\\state"},
    {kWin,
     {"C:/Data/Local", "Velmora", "TorHelper", "state"},
     "C:\\Data\\Local\\Velmora\\TorHelper\\state"},
    {kWin, {"", ".local", "state", "velmora-tor"}, ".local\\state\\velmora-tor"},
    {kWin,
     {"C:\\Users\\Ann", ".local", "state", "velmora-tor"},
     "C:\\Users\\Ann\\.local\\state\\velmora-tor"},
    {kWin,
     {"C:\\Apps\\Host\\tor-bundle", "tor", "tor.exe", ""},
     "C:\\Apps\\Host\\tor-bundle\\tor\\tor.exe"},
    {kWin, {"tor-bundle", "tor", "tor.exe", ""}, "tor-bundle\\tor\\tor.exe"},
    {kWin, {"a", "", "b", ""}, "a\\b"},
    {kWin, {"a", "..", "..", "b"}, "..\\b"},
    {kWin, {"C:\\a", "..\\..\\b", "", ""}, "C:\\b"},
    {kWin, {"D:\\x\\..\\y\\", "data", "", ""}, "D:\\y\\data"},
    {kWin, {"C:\\", "a", "", ""}, "C:\\a"},
    {kWin, {"C:", "a", "", ""}, "C:a"},  // relative to the drive's own directory
    {kWin, {"\\\\host\\share", "x", "", ""}, "\\\\host\\share\\x"},
    // Joining a root and names gives no network path.
    {kWin, {"\\", "Velmora", "TorHelper", "state"}, "\\Velmora\\TorHelper\\state"},
    {kWin, {"/", "host", "share", ""}, "\\host\\share"},
    {kWin, {"\\\\host", "share", "x", ""}, "\\host\\share\\x"},
    {kWin, {"", "", "", ""}, ""},
    {kPosix, {"/s", "no-torrc", "", ""}, "/s/no-torrc"},
    {kPosix,
     {"/home/ann/", ".local", "state", "velmora-tor"},
     "/home/ann/.local/state/velmora-tor"},
    {kPosix, {"", ".local", "state", "velmora-tor"}, ".local/state/velmora-tor"},
    {kPosix, {"a", "/b", "", ""}, "a/b"},
    {kPosix, {"/", "..", "x", ""}, "/x"},
    {kPosix, {"a\\b", "c", "", ""}, "a\\b/c"},
    {kPosix, {"", "", "", ""}, ""},
};

TEST(Path, Join) {
  for (const JoinCase& c : kJoinCases) {
    // The bindings skip the letter c, which is already the loop variable. The trace below shows
    // just the first two components, so rows are best kept distinct in those.
    const auto& [a, b, d, e] = c.components;
    SCOPED_TRACE(styleName(c.style) + " \"" + std::string(a) + "\" \"" + std::string(b) + "\"");
    EXPECT_EQ(join(c.style, {a, b, d, e}), c.joined);
  }
}

struct DirectoryCase {
  PathStyle style;
  std::string_view path;
  std::string_view directory;
};

// The result is the text up to the last separator, cleaned. A trailing separator therefore means
// that nothing but an empty name is cut off: "C:\Apps\Host\" gives "C:\Apps\Host", not its parent.
// With no separator the answer is the current directory, "." or "C:." for a drive. A file directly
// in a share gives "\\host\share\" with the closing separator, while the bare share is returned
// without one.
constexpr DirectoryCase kDirectoryCases[] = {
    {kWin, "C:\\Apps\\Host\\host.exe", "C:\\Apps\\Host"},
    {kWin, "C:/Apps/Host/host.exe", "C:\\Apps\\Host"},
    {kWin, "C:\\Apps\\..\\Host\\host.exe", "C:\\Host"},
    {kWin, "C:\\Apps\\Host\\", "C:\\Apps\\Host"},
    {kWin, "C:\\host.exe", "C:\\"},
    {kWin, "C:host.exe", "C:."},
    {kWin, "host.exe", "."},
    {kWin, "\\\\host\\share\\host.exe", "\\\\host\\share\\"},
    {kWin, "\\\\host\\share", "\\\\host\\share"},
    {kPosix, "/opt/velmora/helper", "/opt/velmora"},
    {kPosix, "/helper", "/"},
    {kPosix, "/", "/"},
    {kPosix, "helper", "."},
    {kPosix, "a//b/", "a/b"},
    {kPosix, "C:\\Apps\\host.exe", "."},
};

TEST(Path, DirectoryPart) {
  for (const DirectoryCase& c : kDirectoryCases) {
    SCOPED_TRACE(styleName(c.style) + " \"" + std::string(c.path) + "\"");
    EXPECT_EQ(directoryPart(c.style, c.path), c.directory);
  }
}

struct BaseNameCase {
  PathStyle style;
  std::string_view path;
  std::string_view name;
};

// The name is whatever follows the last separator, so a path ending in one has an empty name,
// unlike the basename command, which would print "Apps" for "/Apps/". The backslash separates
// names under Windows rules only: "dir\host" is one whole POSIX name.
constexpr BaseNameCase kBaseNameCases[] = {
    {kWin, "C:\\Users\\j\\AppData\\org.velmora.tor_helper.json", "org.velmora.tor_helper.json"},
    {kWin, "C:/Apps/host.exe", "host.exe"},
    {kWin, "bin\\velmora-tor-client.exe", "velmora-tor-client.exe"},
    {kWin, "C:\\Apps\\", ""},
    {kWin, "host.exe", "host.exe"},
    {kPosix, "/usr/bin/velmora-tor-client", "velmora-tor-client"},
    {kPosix, "dir\\host", "dir\\host"},
    {kPosix, "/", ""},
    {kPosix, "", ""},
};

TEST(Path, BaseName) {
  for (const BaseNameCase& c : kBaseNameCases) {
    SCOPED_TRACE(styleName(c.style) + " \"" + std::string(c.path) + "\"");
    EXPECT_EQ(baseName(c.style, c.path), c.name);
  }
}

struct AbsoluteCase {
  PathStyle style;
  std::string_view path;
  bool absolute;
};

// A Windows path needs both a volume and a root to be absolute. "C:x" still depends on that
// drive's current directory and "\x" on the current drive, so both are false. A bare
// "\\host\share" counts without a trailing separator.
constexpr AbsoluteCase kAbsoluteCases[] = {
    {kWin, "C:\\x", true},
    {kWin, "C:/x", true},
    {kWin, "C:\\", true},
    {kWin, "\\\\host\\share\\x", true},
    {kWin, "\\\\host\\share", true},
    {kWin, "C:x", false},
    {kWin, "C:", false},
    {kWin, "\\x", false},
    {kWin, "/x", false},
    {kWin, "x\\y", false},
    {kWin, "", false},
    {kPosix, "/x", true},
    {kPosix, "/", true},
    {kPosix, "x/y", false},
    {kPosix, "", false},
    {kPosix, "C:\\x", false},
    {kPosix, "\\x", false},
};

TEST(Path, IsAbsolute) {
  for (const AbsoluteCase& c : kAbsoluteCases) {
    SCOPED_TRACE(styleName(c.style) + " \"" + std::string(c.path) + "\"");
    EXPECT_EQ(isAbsolute(c.style, c.path), c.absolute);
  }
}

}  // namespace
}  // namespace velmora
