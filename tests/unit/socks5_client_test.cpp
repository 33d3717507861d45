// SOCKS5 with the transport's arguments as user name and password: the bytes
// sent, and what each answer of the transport gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distributor/socks5_client.h"
#include "fake_streams.h"

namespace velmora::distributor {
namespace {

using namespace std::string_literals;

// Runs socks5Connect against scripted answers and checks what it writes, where it stops reading
// and which error it gives. ChunkSource hands over the answers in the pieces a test chooses, and
// RecordingSink keeps each write. The exchange has three turns: greeting and chosen method,
// credentials and their acceptance, connect request and reply. The constants hold the successful
// form of these turns, so a case replaces only the answer it is about.
const SocksCredentials kCredentials{"url=https://x/", std::string(1, '\0')};
// Version 5, then one method on offer, number 2 (user name and password). As nothing else is
// offered, an answer choosing method 0 is an error too.
const std::string kGreeting = "\x05\x01\x02"s;
// Each field follows its length: 0x0e = 14 bytes of user name, then 1 byte of password, which is
// the zero byte. The s suffix keeps that zero; a plain literal turned into a string would end
// there.
const std::string kAuthentication = "\x01\x0eurl=https://x/\x01\x00"s;
const std::string kMethodChosen = "\x05\x02"s;
const std::string kAccepted = "\x01\x00"s;
const std::string kConnectedIpv4 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90"s;

std::string restOf(ByteSource& in) {
  std::string rest;
  char buffer[16];
  // A failed read ends the loop just as the end of the stream does, so the caller sees only the
  // bytes gathered until then.
  for (auto got = in.read(buffer); got && *got > 0; got = in.read(buffer))
    rest.append(buffer, *got);
  return rest;
}

TEST(Socks5Client, SendsTheGreetingTheCredentialsAndTheConnectForADomainOrAnIpv4Literal) {
  // A name goes out as type 3 with its length, 0x16 = 22 for the first host; an IPv4 literal as
  // type 1 with four raw bytes. Port 443 is 0x01 0xbb. The literals are split after the length
  // because a hex escape takes in every hex digit that follows, such as the 'b' of "bridges".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bridges.torproject.org",
       "\x05\x01\x00\x03\x16"
       "bridges.torproject.org\x01\xbb"s},
      {"192.0.2.255", "\x05\x01\x00\x01\xc0\x00\x02\xff\x01\xbb"s},
      // Not dotted quads: sent as names.
      {"192.0.2.256",
       "\x05\x01\x00\x03\x0b"
       "192.0.2.256\x01\xbb"s},
      {"192.0.2",
       "\x05\x01\x00\x03\x07"
       "192.0.2\x01\xbb"s},
      {"192.0.02.1",
       "\x05\x01\x00\x03\x0a"
       "192.0.02.1\x01\xbb"s},
      {"1.2.3.4.",
       "\x05\x01\x00\x03\x08"
       "1.2.3.4.\x01\xbb"s},
  };
  for (const auto& [host, connect] : cases) {
    SCOPED_TRACE(host);
    ChunkSource in({kMethodChosen, kAccepted, kConnectedIpv4});
    RecordingSink out;
    auto connected = socks5Connect(in, out, kCredentials, host, 443);
    ASSERT_TRUE(connected.has_value()) << connected.error().message();
    // The writes are compared one by one, so each message must go out whole in a single write and
    // in this order.
    EXPECT_EQ(out.writes(), (std::vector<std::string>{kGreeting, kAuthentication, connect}));
  }
}

TEST(Socks5Client, CarriesAPasswordOfItsOwn) {
  ChunkSource in({kMethodChosen, kAccepted, kConnectedIpv4});
  RecordingSink out;
  // 255 bytes is the longest user name that its one length byte can announce, hence the 0xff
  // below.
  const SocksCredentials credentials{std::string(255, 'u'), "pw"};
  ASSERT_TRUE(socks5Connect(in, out, credentials, "a.example", 80).has_value());
  EXPECT_EQ(out.writes().at(1), "\x01\xff" + std::string(255, 'u') + "\x02pw");
}

// Whatever follows the reply is the tunnel's, and stays in the stream.
TEST(Socks5Client, ReadsTheBoundAddressOfEachTypeAndNothingAfterIt) {
  // IPv4, IPv6, a name of 9 bytes, and an empty name, where the port follows the zero length
  // directly.
  const std::vector<std::string> replies = {
      kConnectedIpv4,
      "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x1f\x90",
      "\x05\x00\x00\x03\x09proxy.lan\x1f\x90"s,
      "\x05\x00\x00\x03\x00\x1f\x90"s,
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(testing::PrintToString(reply));
    // Byte by byte, and with the tunnel's first bytes in the same piece.
    for (const auto& chunks : {piecesOf(kMethodChosen + kAccepted + reply + "TLS", 1),
                               std::vector<std::string>{kMethodChosen, kAccepted, reply + "TLS"}}) {
      ChunkSource in(chunks);
      RecordingSink out;
      auto connected = socks5Connect(in, out, kCredentials, "a.example", 80);
      ASSERT_TRUE(connected.has_value()) << connected.error().message();
      // Asking for even one byte more than the reply holds would take the 'T' when all arrives in
      // one piece.
      EXPECT_EQ(restOf(in), "TLS");
    }
  }
}

TEST(Socks5Client, NamesWhatTheTransportAnswered) {
  // The refusals stop after four bytes, with no address behind them. The client must therefore
  // judge the reply code before it reads an address, or it would report a closed connection
  // instead. Codes 1 to 8 have a text; 9 and 255 are given as numbers.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"\x05\xff"s}, "the transport accepts no SOCKS5 method that carries its arguments"},
      {{"\x05\x00"s}, "the transport accepts no SOCKS5 method that carries its arguments"},
      {{"\x04\x02"s}, "the transport's SOCKS5 reply is malformed"},
      {{kMethodChosen, "\x01\x01"s}, "the transport refused its arguments"},
      {{kMethodChosen, "\x05\x00"s}, "the transport's SOCKS5 reply is malformed"},
      {{kMethodChosen, kAccepted, "\x05\x01\x00\x01"s},
       "the transport could not connect: general SOCKS server failure"},
      {{kMethodChosen, kAccepted, "\x05\x02\x00\x01"s},
       "the transport could not connect: connection not allowed by ruleset"},
      {{kMethodChosen, kAccepted, "\x05\x03\x00\x01"s},
       "the transport could not connect: network unreachable"},
      {{kMethodChosen, kAccepted, "\x05\x04\x00\x01"s},
       "the transport could not connect: host unreachable"},
      {{kMethodChosen, kAccepted, "\x05\x05\x00\x01"s},
       "the transport could not connect: connection refused"},
      {{kMethodChosen, kAccepted, "\x05\x06\x00\x01"s},
       "the transport could not connect: TTL expired"},
      {{kMethodChosen, kAccepted, "\x05\x07\x00\x01"s},
       "the transport could not connect: command not supported"},
      {{kMethodChosen, kAccepted, "\x05\x08\x00\x01"s},
       "the transport could not connect: address type not supported"},
      {{kMethodChosen, kAccepted, "\x05\x09\x00\x01"s},
       "the transport could not connect: reply code 9"},
      {{kMethodChosen, kAccepted, "\x05\xff\x00\x01"s},
       "the transport could not connect: reply code 255"},
      {{kMethodChosen, kAccepted, "\x04\x00\x00\x01"s},
       "the transport's SOCKS5 reply is malformed"},
      {{kMethodChosen, kAccepted, "\x05\x00\x00\x02\x00\x00"s},
       "the transport's SOCKS5 reply is malformed"},
      {{}, "the transport closed the SOCKS5 connection"},
      {{"\x05"s}, "the transport closed the SOCKS5 connection"},
      {{kMethodChosen, kAccepted, "\x05\x00\x00\x01\x7f\x00"s},
       "the transport closed the SOCKS5 connection"},
  };
  for (const auto& [answers, error] : cases) {
    SCOPED_TRACE(error);
    ChunkSource in(answers);
    RecordingSink out;
    auto connected = socks5Connect(in, out, kCredentials, "a.example", 80);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().message(), error);
  }
}

TEST(Socks5Client, KeepsTheStreamsOwnErrors) {
  // The source's own error must come back word for word, not as a connection closed by the
  // transport.
  ChunkSource failing({kMethodChosen}, "read tcp 127.0.0.1:1->127.0.0.1:2: i/o timeout");
  RecordingSink out;
  auto read = socks5Connect(failing, out, kCredentials, "a.example", 80);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "read tcp 127.0.0.1:1->127.0.0.1:2: i/o timeout");

  ChunkSource in({kMethodChosen});
  RecordingSink refusing(1);
  auto written = socks5Connect(in, refusing, kCredentials, "a.example", 80);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write /dev/stdout: broken pipe");
}

TEST(Socks5Client, RefusesAHostNameSocks5CannotCarry) {
  // Lengths 0 and 256 lie just outside the allowed range on either side.
  for (const std::string& host : {std::string(), std::string(256, 'h')}) {
    ChunkSource in({kMethodChosen, kAccepted});
    RecordingSink out;
    auto connected = socks5Connect(in, out, kCredentials, host, 80);
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error().message(), "the host name does not fit SOCKS5's 1 to 255 bytes");
    // The greeting and the credentials have gone out by then; the host is refused before any byte
    // of the connect request is written.
    EXPECT_EQ(out.writes().size(), 2u);
  }
}

}  // namespace
}  // namespace velmora::distributor
