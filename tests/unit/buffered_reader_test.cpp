#include "base/buffered_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fake_streams.h"

namespace velmora {
namespace {

std::string readExactlyText(BufferedReader& reader, std::size_t size) {
  std::string out(size, '\0');
  const Result<std::size_t> n = reader.readExactly(out);
  EXPECT_TRUE(n.has_value()) << n.error().message();
  out.resize(n.value_or(0));
  return out;
}

// One script of mixed reads over the same stream, for every buffer capacity
// and every way of cutting the stream.
TEST(BufferedReader, MixedReadsForEveryCapacityAndPieceSize) {
  const std::string stream = "hello world\nsecond line\nthird-without-end";
  constexpr std::size_t kCapacities[] = {1, 2, 3, 5, 16, 4096};
  constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 100};
  for (const std::size_t capacity : kCapacities) {
    for (const std::size_t pieceSize : kPieceSizes) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", pieces of " +
                   std::to_string(pieceSize));
      ChunkSource source(piecesOf(stream, pieceSize));
      BufferedReader reader(source, capacity);

      EXPECT_EQ(readExactlyText(reader, 5), "hello");
      std::string line;
      EXPECT_EQ(reader.readUntil('\n', line), true);
      EXPECT_EQ(line, " world\n");
      EXPECT_EQ(readExactlyText(reader, 3), "sec");
      line.clear();
      EXPECT_EQ(reader.readUntil('\n', line), true);
      EXPECT_EQ(line, "ond line\n");
      EXPECT_EQ(readExactlyText(reader, 6), "third-");
      line = "kept:";
      EXPECT_EQ(reader.readUntil('\n', line), false);
      EXPECT_EQ(line, "kept:without-end");
      EXPECT_EQ(readExactlyText(reader, 4), "");
    }
  }
}

TEST(BufferedReader, BigReadsAroundTheBuffer) {
  std::string stream;
  for (int i = 0; stream.size() < 200000; ++i) stream += std::to_string(i) + ',';
  struct ReadPlan {
    std::size_t capacity;
    std::size_t pieceSize;
    std::vector<std::size_t> reads;
  };
  const ReadPlan plans[] = {
      {4096, 4096, {10, 100000, 4096, 3}},
      {4096, 1000, {4095, 4096, 4097, 65536}},
      {4096, 65536, {1, 131072, 2}},
      {16, 5, {17, 1, 40, 16}},
  };
  for (const ReadPlan& plan : plans) {
    SCOPED_TRACE("capacity " + std::to_string(plan.capacity) + ", pieces of " +
                 std::to_string(plan.pieceSize));
    ChunkSource source(piecesOf(stream, plan.pieceSize));
    BufferedReader reader(source, plan.capacity);
    std::size_t offset = 0;
    for (const std::size_t size : plan.reads) {
      EXPECT_EQ(readExactlyText(reader, size), stream.substr(offset, size));
      offset += size;
    }
    std::string rest;
    EXPECT_EQ(reader.readUntil('\n', rest), false);
    EXPECT_EQ(rest, stream.substr(offset));
  }
}

TEST(BufferedReader, EndInTheMiddleOfAnExactRead) {
  for (const std::size_t capacity : {std::size_t{2}, std::size_t{4096}}) {
    SCOPED_TRACE(capacity);
    ChunkSource source({"ab", "c"});
    BufferedReader reader(source, capacity);
    std::string out(5, '-');
    const Result<std::size_t> n = reader.readExactly(out);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(out.substr(0, 3), "abc");
    EXPECT_EQ(reader.readExactly(out), std::size_t{0});
  }
}

TEST(BufferedReader, ReadFailurePassesItsText) {
  const std::string text = "read tcp 127.0.0.1:1->127.0.0.1:2: i/o timeout";
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "readExactly" : "readUntil");
    ChunkSource source({"250 "}, text);
    BufferedReader reader(source, 4096);
    std::string line;
    if (exact) {
      std::string out(8, '\0');
      const Result<std::size_t> n = reader.readExactly(out);
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error().message(), text);
    } else {
      const Result<bool> found = reader.readUntil('\n', line);
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), text);
    }
  }
}

// A peer that sends one line without end.
class EndlessLine final : public ByteSource {
 public:
  Result<std::size_t> read(std::span<char> buffer) override {
    std::fill(buffer.begin(), buffer.end(), 'y');
    sent += buffer.size();
    return buffer.size();
  }
  std::size_t sent = 0;
};

TEST(BufferedReader, ALineLimitStopsAnEndlessLine) {
  EndlessLine source;
  BufferedReader reader(source, 4096);
  std::string line = "kept:";
  EXPECT_EQ(reader.readLine('\n', line, 10000), BufferedReader::LineEnd::tooLong);
  EXPECT_EQ(line, "kept:" + std::string(10000, 'y'));
  EXPECT_LE(source.sent, 10000u + 4096u);  // read no further than one buffer beyond
}

TEST(BufferedReader, ALineLimitCountsTheDelimiter) {
  using LineEnd = BufferedReader::LineEnd;
  const struct {
    std::size_t limit;
    LineEnd end;
    std::string line;
  } cases[] = {
      {5, LineEnd::delimiter, "abcd\n"},
      {4, LineEnd::tooLong, "abcd"},
      {1, LineEnd::tooLong, "a"},
      {0, LineEnd::tooLong, ""},
  };
  for (const std::size_t capacity : {std::size_t{2}, std::size_t{4096}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + ", limit " + std::to_string(c.limit));
      ChunkSource source(piecesOf("abcd\nef", 3));
      BufferedReader reader(source, capacity);
      std::string line;
      EXPECT_EQ(reader.readLine('\n', line, c.limit), c.end);
      EXPECT_EQ(line, c.line);
      // What the limit left stays for the next read.
      std::string rest;
      while (reader.readLine('\n', rest, 100) == LineEnd::delimiter) {}
      EXPECT_EQ(line + rest, "abcd\nef");
    }
  }
}

}  // namespace
}  // namespace velmora
