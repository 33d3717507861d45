// Schannel sessions against a real TLS server on loopback, which
// windows_tls_test.sh starts (and whose CA it makes the Wine prefix trust),
// naming its ports in the environment.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/network.h"
#include "platform/this_process.h"
#include "platform/tls.h"
#include "platform/windows/error_text.h"
#include "platform/windows/win32.h"

#include <wincrypt.h>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

std::int64_t portOf(const char* kind) {
  const std::string value = environmentValue(std::string("VELMORA_TLS_TEST_") + kind + "_PORT");
  return value.empty() ? 0 : std::stoll(value);
}

struct Server {
  std::string name = environmentValue("VELMORA_TLS_TEST_NAME");
  std::int64_t trusted = portOf("TRUSTED");
  std::int64_t tls11 = portOf("TLS11");
  std::int64_t untrusted = portOf("UNTRUSTED");
};

class WindowsTlsSession : public testing::Test {
 protected:
  void SetUp() override {
    if (server_.name.empty())
      GTEST_SKIP() << "no TLS test server: windows_tls_test.sh runs these tests";
  }

  Result<std::unique_ptr<TlsSession>> connect(std::int64_t port, const std::string& name) {
    auto tcp = TcpConnection::dialLoopback(port, 10s);
    if (!tcp) return std::unexpected(tcp.error());
    tcp_ = std::move(*tcp);
    return TlsSession::connect(*tcp_, *tcp_, name);
  }

  Server server_;
  std::unique_ptr<TcpConnection> tcp_;
};

// Everything up to the end of the session.
std::string readToEnd(ByteSource& source) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = source.read(buffer);
    if (!n) return all + "<" + n.error().message() + ">";
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

TEST_F(WindowsTlsSession, RoundTripOfSeveralRecords) {
  // The server echoes a line longer than one record, then ends the session.
  const std::string line = std::string(40000, 'x') + "\n";
  auto session = connect(server_.trusted, server_.name);
  ASSERT_TRUE(session) << session.error().message();
  ASSERT_TRUE((*session)->writeAll(line));
  EXPECT_EQ(readToEnd(**session), line);
}

TEST_F(WindowsTlsSession, RefusesWithTheSystemsReason) {
  const struct {
    const char* what;
    std::int64_t port;
    std::string name;
    HRESULT reason;
  } cases[] = {
      {"unknown CA", server_.untrusted, server_.name, CERT_E_CHAINING},
      {"another name", server_.trusted, "other." + server_.name, CERT_E_CN_NO_MATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = connect(c.port, c.name);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message(),
              "tls " + c.name + ": " + windows::systemErrorText(static_cast<DWORD>(c.reason)));
  }
}

// Wine's Schannel offers TLS 1.1 whatever it is asked; the version agreed is
// checked after the handshake. (Windows itself refuses during the handshake.)
TEST_F(WindowsTlsSession, RefusesAServerOfTls11) {
  auto session = connect(server_.tls11, server_.name);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().message().starts_with("tls " + server_.name + ": "))
      << session.error().message();
}

}  // namespace
}  // namespace velmora::platform
