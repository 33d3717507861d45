#include "channel/frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_streams.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using Kind = ReadFailure::Kind;

constexpr std::size_t kInputBuffer = 4096;  // the helper's input reader

std::string header(std::uint32_t size) {
  return {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
          static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
}

std::string frame(std::string_view body) {
  return header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// A body of exactly `size` bytes whose cmd is `cmd`.
std::string paddedBody(std::string_view cmd, std::size_t size) {
  const std::string head = R"({"cmd":")" + std::string(cmd) + R"(","pad":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(ReadRequest, FramesInPiecesOfEverySize) {
  const std::string body10 = R"({"cmd":""})";           // header 0A 00 00 00
  const std::string body26 = paddedBody("status", 26);  // header 1A 00 00 00
  const std::string body65536 = paddedBody("version", 65536);
  ASSERT_EQ(body10.size(), 0x0Au);
  ASSERT_EQ(body26.size(), 0x1Au);
  const std::string stream = frame(R"({"cmd":"start"})") + frame(R"({"CMD":"stop"})") +
                             frame(body10) + frame(body26) + frame(" null ") + frame(body65536) +
                             frame(R"({"cmd":"newIdentity"})");
  const std::vector<std::string> expected = {"start", "stop",    "",           "status",
                                             "",      "version", "newIdentity"};

  std::vector<std::size_t> pieceSizes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 4095, 4096, 4097, 65540};
  pieceSizes.push_back(stream.size());
  for (const std::size_t pieceSize : pieceSizes) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
    ChunkSource source(piecesOf(stream, pieceSize));
    BufferedReader input(source, kInputBuffer);
    for (const std::string& cmd : expected) {
      const auto got = readRequest(input);
      ASSERT_TRUE(got.has_value()) << got.error().error.message();
      EXPECT_EQ(got->Cmd, cmd);
    }
    const auto end = readRequest(input);
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind, Kind::endOfInput);
  }
}

TEST(ReadRequest, BadSizeLeavesTheBodyUnread) {
  struct SizeCase {
    std::string_view header;
    std::string_view message;
  };
  constexpr SizeCase kCases[] = {
      {"\x00\x00\x00\x00"sv, "bad message size 0"},
      {"\x01\x00\x01\x00"sv, "bad message size 65537"},
      {"\x00\x00\x00\x80"sv, "bad message size 2147483648"},
      {"\xff\xff\xff\xff"sv, "bad message size 4294967295"},
  };
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.message));
    // What follows the bad header is read as the next frame.
    ChunkSource source({std::string(c.header) + frame(R"({"cmd":"next"})")});
    BufferedReader input(source, kInputBuffer);
    const auto bad = readRequest(input);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, Kind::other);
    EXPECT_EQ(bad.error().error.message(), c.message);
    const auto next = readRequest(input);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->Cmd, "next");
  }
}

TEST(ReadRequest, LargestSizeAccepted) {
  const std::string body = paddedBody("start", 65536);
  ChunkSource source({"\x00\x00\x01\x00"s + body});
  BufferedReader input(source, kInputBuffer);
  const auto got = readRequest(input);
  ASSERT_TRUE(got.has_value()) << got.error().error.message();
  EXPECT_EQ(got->Cmd, "start");
}

TEST(ReadRequest, EndOfInputAndTruncatedFrames) {
  struct EndCase {
    std::string_view name;
    std::string_view stream;
    Kind kind;
  };
  constexpr EndCase kCases[] = {
      {"nothing at all", "", Kind::endOfInput},
      {"one header byte", "\x0f", Kind::truncated},
      {"three header bytes", "\x0f\x00\x00"sv, Kind::truncated},
      {"complete header", "\x0f\x00\x00\x00"sv, Kind::endOfInput},
      {"three of ten body bytes", "\x0a\x00\x00\x00{\"c"sv, Kind::truncated},
      {"all but one body byte", "\x0f\x00\x00\x00{\"cmd\":\"start\""sv, Kind::truncated},
  };
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{64}}) {
      ChunkSource source(piecesOf(c.stream, pieceSize));
      BufferedReader input(source, kInputBuffer);
      const auto got = readRequest(input);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, c.kind);
    }
  }
}

TEST(ReadRequest, TwoFramesInOnePiece) {
  ChunkSource source({frame(R"({"cmd":"start"})") + frame(R"({"cmd":"status"})")});
  BufferedReader input(source, kInputBuffer);
  const auto first = readRequest(input);
  const auto second = readRequest(input);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->Cmd, "start");
  EXPECT_EQ(second->Cmd, "status");
}

TEST(ReadRequest, BytesBeyondTheFrameStartTheNextOne) {
  const std::string second = frame(R"({"cmd":"stop"})");
  ChunkSource source({frame(R"({"cmd":"start"})") + second.substr(0, 6), second.substr(6)});
  BufferedReader input(source, kInputBuffer);
  const auto first = readRequest(input);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Cmd, "start");
  const auto next = readRequest(input);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->Cmd, "stop");
}

TEST(ReadRequest, FailedReadPassesItsText) {
  const std::string text = "read /dev/stdin: input/output error";
  const std::vector<std::string> beforeFailure[] = {
      {},
      {"\x0f\x00"s},
      {"\x0f\x00\x00\x00"s},
      {"\x0f\x00\x00\x00{\"cmd\""s},
  };
  for (const std::vector<std::string>& chunks : beforeFailure) {
    SCOPED_TRACE(chunks.empty() ? "no bytes" : std::to_string(chunks[0].size()) + " bytes");
    ChunkSource source(chunks, text);
    BufferedReader input(source, kInputBuffer);
    const auto got = readRequest(input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::other);
    EXPECT_EQ(got.error().error.message(), text);
  }
}

TEST(ReadRequest, UndecodableBodyIsOtherFailure) {
  for (const std::string_view body : {R"("start")"sv, R"({"cmd":5})"sv, R"({"cmd":"a"}x)"sv}) {
    SCOPED_TRACE(std::string(body));
    ChunkSource source({frame(body)});
    BufferedReader input(source, kInputBuffer);
    const auto got = readRequest(input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::other);
    EXPECT_FALSE(got.error().error.message().empty());
  }
}

}  // namespace
}  // namespace velmora
