#include "tor/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fake_streams.h"

namespace velmora {
namespace {

struct Collected {
  std::vector<std::string> lines;
  std::vector<bool> accepted;  // what each feed returned
};

Collected split(const std::vector<std::string>& feeds) {
  LineSplitter splitter(kMaxTorLineLength);
  Collected out;
  auto onLine = [&](std::string_view line) { out.lines.emplace_back(line); };
  for (const std::string& data : feeds) out.accepted.push_back(splitter.feed(data, onLine));
  splitter.finish(onLine);
  return out;
}

struct SplitCase {
  std::string_view name;
  std::vector<std::string> feeds;
  std::vector<std::string> lines;
};

TEST(LineSplitter, Lines) {
  const SplitCase cases[] = {
      {"two lines", {"one\ntwo\n"}, {"one", "two"}},
      {"carriage return before line feed dropped", {"one\r\ntwo\r\n"}, {"one", "two"}},
      {"only one carriage return dropped", {"one\r\r\n"}, {"one\r"}},
      {"carriage return inside a line kept", {"a\rb\n"}, {"a\rb"}},
      {"empty lines delivered", {"\n\r\n\n"}, {"", "", ""}},
      {"line split across feeds", {"partial line", " the end\n"}, {"partial line the end"}},
      {"carriage return and line feed in separate feeds", {"one\r", "\ntwo\n"}, {"one", "two"}},
      {"one byte per feed", {"a", "b", "\r", "\n", "\n"}, {"ab", ""}},
      {"last piece without line feed", {"one\nlast"}, {"one", "last"}},
      {"last piece with carriage return", {"last\r"}, {"last"}},
      {"nothing after the last line feed", {"one\n"}, {"one"}},
      {"empty feeds", {"", "one\n", ""}, {"one"}},
      {"no input", {}, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Collected got = split(c.feeds);
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.accepted, std::vector<bool>(c.feeds.size(), true));
  }
}

TEST(LineSplitter, LineLimit) {
  const std::string longest(kMaxTorLineLength, 'x');
  const std::string tooLong(kMaxTorLineLength + 1, 'x');
  struct LimitCase {
    std::string_view name;
    std::vector<std::string> feeds;
    std::vector<std::string> lines;
    std::vector<bool> accepted;
  };
  const LimitCase cases[] = {
      {"longest line", {longest + "\n"}, {longest}, {true}},
      {"longest line in pieces",
       piecesOf(longest + "\nnext\n", 1000),
       {longest, "next"},
       std::vector<bool>(66, true)},
      {"longest line at the end of the stream", {longest}, {longest}, {true}},
      {"carriage return counts toward the limit", {longest + "\r\n"}, {}, {false}},
      {"too long without line feed, after earlier lines",
       {"first\nsecond\n" + tooLong},
       {"first", "second"},
       {false}},
      {"nothing after the long line is delivered", {tooLong + "\nnext\n"}, {}, {false}},
      {"too long in pieces", {std::string(40000, 'x'), std::string(25536, 'x')}, {}, {true, false}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    LineSplitter splitter(kMaxTorLineLength);
    std::vector<std::string> lines;
    std::vector<bool> accepted;
    auto onLine = [&](std::string_view line) { lines.emplace_back(line); };
    for (const std::string& data : c.feeds) {
      accepted.push_back(splitter.feed(data, onLine));
      if (!accepted.back()) break;  // the reader stops here
    }
    if (accepted.back()) splitter.finish(onLine);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(accepted, c.accepted);
  }
}

}  // namespace
}  // namespace velmora
