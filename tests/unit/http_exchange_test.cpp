#include "distributor/http_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_streams.h"

namespace velmora::distributor {
namespace {

TEST(HttpExchange, PostIsOneWriteOfTheRequestLineFieldsAndBody) {
  RecordingSink sink;
  ASSERT_TRUE(writePost(sink, "bridges.torproject.org", "/moat/circumvention/countries",
                        "application/vnd.api+json", "{}"));
  EXPECT_EQ(sink.writes(),
            std::vector<std::string>{"POST /moat/circumvention/countries HTTP/1.1\r\n"
                                     "Host: bridges.torproject.org\r\n"
                                     "Content-Type: application/vnd.api+json\r\n"
                                     "Content-Length: 2\r\n"
                                     "Connection: close\r\n"
                                     "Accept: application/vnd.api+json\r\n"
                                     "\r\n"
                                     "{}"});
}

TEST(HttpExchange, PostRefusesLineBreaksAndControlBytesWithoutWriting) {
  struct Case {
    std::string host, path, contentType, error;
  };
  const std::string ct = "application/vnd.api+json";
  const std::vector<Case> cases = {
      {"a.example\r\nX: y", "/moat/fetch", ct, "the request's host holds a control byte"},
      {std::string("a.example\0", 10), "/moat/fetch", ct,
       "the request's host holds a control byte"},
      {"a.example", "/moat/fetch\n", ct, "the request's path holds a space or a control byte"},
      {"a.example", "/moat/fetch HTTP/1.0", ct,
       "the request's path holds a space or a control byte"},
      {"a.example", "/moat/fetch", ct + "\r", "the request's content type holds a control byte"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    auto written = writePost(sink, c.host, c.path, c.contentType, "{}");
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().message(), c.error);
    EXPECT_EQ(sink.attempts(), 0u);
  }
}

TEST(HttpExchange, PostKeepsTheStreamsReason) {
  RecordingSink sink(0);
  auto written = writePost(sink, "a.example", "/", "text/plain", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "could not send the request to the distributor: write /dev/stdout: broken pipe");
  EXPECT_NE(written.error().cause(), nullptr);
}

struct GoodResponse {
  const char* name;
  std::string raw;
  std::string body;
};

TEST(HttpExchange, ReadsTheBodyByEachFramingInAnyPieces) {
  const std::vector<GoodResponse> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nhello", "hello"},
      {"length zero, no reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", ""},
      {"names in any case, white space around values",
       "HTTP/1.1 200 OK\r\ncontent-LENGTH:\t 3 \r\n\r\nabc", "abc"},
      {"chunked, with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
       "4;name=value\r\nabcd\r\nA ; x\r\n0123456789\r\n0\r\nExpires: never\r\nX: y\r\n\r\n",
       "abcd0123456789"},
      {"chunked, empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"to the end of the stream", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n{\"a\":1}\r\n",
       "{\"a\":1}\r\n"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", "ok"},
      {"after interim responses",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "ok"},
      {"the bound exactly", "HTTP/1.1 200 OK\r\n\r\n" + std::string(64, 'b'), std::string(64, 'b')},
  };
  for (const GoodResponse& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.raw.size()}) {
      ChunkSource source(piecesOf(c.raw, piece));
      auto body = readResponse(source, 64);
      ASSERT_TRUE(body) << c.name << " in pieces of " << piece << ": " << body.error().message();
      EXPECT_EQ(*body, c.body) << c.name << " in pieces of " << piece;
    }
  }
}

struct BadResponse {
  std::string raw;
  std::string error;
};

TEST(HttpExchange, RefusesAnswersThatAreNotAWholeSmallHttp200) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string early = "the distributor's answer ended early";
  const std::string large = "the distributor's answer is larger than 8 bytes";
  const std::string notHttp = "the distributor's answer is not HTTP: ";
  const std::vector<BadResponse> cases = {
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 900\r\n\r\n",
       "the distributor answered HTTP 503"},
      {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "the distributor answered HTTP 101"},
      {"HTTP/1.1 404 Not Found\r\n", "the distributor answered HTTP 404"},
      {"", early},
      {"HTTP/1.1 200 OK", early},
      {ok + "Content-Length: 4\r\n", early},
      {ok + "Content-Length: 4\r\n\r\nabc", early},
      {ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nab", early},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", early},
      {ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nTrailer: x\r\n", early},
      {ok + "Content-Length: 9\r\n\r\n123456789", large},
      {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n4\r\n6789\r\n0\r\n\r\n", large},
      {ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", large},
      {ok + "\r\n123456789", large},
      {"HTTP/2 200\r\n\r\n", notHttp + "its status line is malformed"},
      {"HTTP/1.1 20 OK\r\n\r\n", notHttp + "its status line is malformed"},
      {"HTTP/1.1 2000 OK\r\n\r\n", notHttp + "its status line is malformed"},
      {"HTTP/1.1 099 Early\r\n\r\n", notHttp + "its status line is malformed"},
      {"HTTP/1.1 600 Late\r\n\r\n", notHttp + "its status line is malformed"},
      {"http/1.1 200 OK\r\n\r\n", notHttp + "its status line is malformed"},
      {"SSH-2.0-OpenSSH_9.2\r\n", notHttp + "its status line is malformed"},
      {ok + "Content-Length 4\r\n\r\n", notHttp + "a header field is malformed"},
      {ok + "Content Length: 4\r\n\r\n", notHttp + "a header field is malformed"},
      {ok + ": 4\r\n\r\n", notHttp + "a header field is malformed"},
      {ok + "X: a\r\n b\r\n\r\n", notHttp + "a header field is folded"},
      {ok + "X: a\rb\r\n\r\n", notHttp + "a line holds a control byte"},
      {ok + std::string("X: a\0b\r\n\r\n", 10), notHttp + "a line holds a control byte"},
      {ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab",
       notHttp + "it gives its length twice"},
      {ok + "Content-Length: 2, 2\r\n\r\nab", notHttp + "its length is invalid"},
      {ok + "Content-Length: -1\r\n\r\n", notHttp + "its length is invalid"},
      {ok + "Content-Length: +2\r\n\r\nab", notHttp + "its length is invalid"},
      {ok + "Content-Length: \r\n\r\n", notHttp + "its length is invalid"},
      {ok + "Content-Length: 99999999999999999999999\r\n\r\n", notHttp + "its length is invalid"},
      {ok + "Transfer-Encoding: gzip, chunked\r\n\r\n",
       notHttp + "its transfer coding is not chunked"},
      {ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       notHttp + "it gives its transfer coding twice"},
      {ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       notHttp + "it gives both a length and chunked coding"},
      {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", notHttp + "a chunk's size is invalid"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n",
       notHttp + "a chunk's size is invalid"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n\r\n", notHttp + "a chunk's size is invalid"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       notHttp + "a chunk is longer than its size"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\r\n0\r\n\r\n",
       notHttp + "a chunk is longer than its size"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(1100, 'x') + "\r\na\r\n",
       notHttp + "a chunk's size line is longer than 1024 bytes"},
      {ok + "X: " + std::string(kMaxResponseHead, 'x') + "\r\n\r\n",
       notHttp + "its header is longer than 16384 bytes"},
  };
  for (const BadResponse& c : cases) {
    ChunkSource source(piecesOf(c.raw, 5));
    auto body = readResponse(source, 8);
    ASSERT_FALSE(body) << c.error;
    EXPECT_EQ(body.error().message(), c.error);
  }
}

TEST(HttpExchange, TheHeaderBoundCoversInterimResponsesAndTrailers) {
  // Each part alone is small; together they pass the bound.
  const std::string field = "X: " + std::string(6000, 'x') + "\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n" + field + "\r\n";
  const std::vector<std::string> raws = {
      interim + interim + interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\n" + field + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + field + field +
          "\r\n",
  };
  for (const std::string& raw : raws) {
    ChunkSource source({raw});
    auto body = readResponse(source, 8);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(),
              "the distributor's answer is not HTTP: its header is longer than 16384 bytes");
  }
}

TEST(HttpExchange, AFailedReadKeepsTheStreamsReason) {
  const std::vector<std::string> upTo = {
      "HTTP/1.1 200 OK\r\nContent-Le",
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n",
      "HTTP/1.1 200 OK\r\n\r\nabc",
  };
  for (const std::string& raw : upTo) {
    ChunkSource source({raw}, "connection reset by peer");
    auto body = readResponse(source, 64);
    ASSERT_FALSE(body) << raw;
    EXPECT_EQ(body.error().message(),
              "could not read the distributor's answer: connection reset by peer");
    ASSERT_NE(body.error().cause(), nullptr);
    EXPECT_EQ(body.error().cause()->message(), "connection reset by peer");
  }
}

}  // namespace
}  // namespace velmora::distributor
