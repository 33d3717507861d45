// OpenSSL sessions against a TLS server of the test's own on the other end of
// a socket pair, with certificates made here: a CA that SSL_CERT_FILE names,
// and another that nobody trusts.

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fake_streams.h"
#include "platform/posix/unique_fd.h"
#include "platform/tls.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Runs TlsSession as the client against an OpenSSL server in a thread, joined by a socket pair.
// The fixture makes one CA for the suite and names it in SSL_CERT_FILE before any session starts;
// each test then issues the server certificates it needs. TestServer owns the thread and both
// sockets and lends the client's end out as a SocketStream. What the server saw may be read after
// join(), which is what orders the two threads. The last test needs no server and feeds the
// session a failing stream instead.
const std::string kName = "tls-test.velmora.invalid";

struct KeyFreer {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFreer>;
struct CertificateFreer {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFreer>;
struct ContextFreer {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFreer {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The caller owns the key. A certificate holds its own reference to it, so either may be freed
// first.
Key newKey() { return Key(EVP_EC_gen("P-256")); }

// Issuer and subject go into the context because some extensions are worked out from them.
// X509_add_ext stores a copy, so the extension made here is still ours to free.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Offsets from the present moment. By default a certificate has been valid for an hour and stays
// so for a day; {-7200, -3600} gives one that ran out an hour ago.
struct Validity {
  long fromSeconds = -3600;
  long toSeconds = 86400;
};

// A certificate for `key`, signed by `issuerKey` as `issuer` (itself when null):
// a CA, or a server's for `dnsName`.
Certificate makeCertificate(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuerKey, const char* dnsName, Validity validity = {}) {
  Certificate certificate(X509_new());
  X509* c = certificate.get();
  // The field counts from zero, so 2 means X.509 version 3, the version that may carry extensions.
  X509_set_version(c, 2);
  // Shared by all calls, so that certificates from the same issuer get different serial numbers.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), validity.fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(c), validity.toSeconds);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Without an issuer the subject's own name is used, which makes the certificate self-issued; the
  // caller then passes the same key as key and issuerKey.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  if (dnsName == nullptr) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(c, signer, NID_basic_constraints, "CA:FALSE");
    // The host name is matched against this entry, for example "DNS:tls-test.velmora.invalid".
    addExtension(c, signer, NID_subject_alt_name, (std::string("DNS:") + dnsName).c_str());
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields and extensions set above. The
  // call returns the signature's length, or 0 when it fails.
  EXPECT_GT(X509_sign(c, issuerKey, EVP_sha256()), 0);
  return certificate;
}

// A byte stream over one end of the socket pair.
class SocketStream final : public ByteSource, public ByteSink {
 public:
  // Borrows the descriptor and does not close it; the owner must keep it open while the stream is
  // in use.
  explicit SocketStream(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) return fail("read failed");
    // A count of 0 is passed on as it is and means that the other end has closed.
    return static_cast<std::size_t>(n);
  }
  Result<void> writeAll(std::string_view data) override {
    while (!data.empty()) {
      // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
      // peer into an error; otherwise SIGPIPE would end the test program.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) return fail("write failed");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

enum class Serve {
  EchoLine,          // a TLS server that sends back the first line, then close_notify
  CloseInHandshake,  // ends the stream once the client's first bytes came
};

// The pointers are borrowed and used on the server's thread, so certificate and key must live
// until the server is joined.
struct ServerSetup {
  X509* certificate;
  EVP_PKEY* key;
  int version = 0;  // 0: OpenSSL's range; else that version alone
  Serve serve = Serve::EchoLine;
};

// The server, on its own thread, at the other end of stream(); what it saw is
// read after join().
class TestServer {
 public:
  explicit TestServer(const ServerSetup& setup) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // client_ owns the descriptor, while stream_ merely uses its number.
    client_ = posix::UniqueFd(fds[0]);
    stream_ = SocketStream(fds[0]);
    // The thread gets its own copy of the setup and takes over the other descriptor, so neither
    // depends on the constructor's variables. It starts last, when the client's end is already in
    // place.
    thread_ = std::thread([this, setup, fd = posix::UniqueFd(fds[1])] { run(setup, fd.get()); });
  }
  ~TestServer() { join(); }

  SocketStream& stream() { return stream_; }
  // Closes the client's end first: a server whose client refused it waits for that.
  void join() {
    // A test may join early to read what the server saw; the destructor's call then finds nothing
    // to do.
    if (!thread_.joinable()) return;
    // The server may be blocked reading from this socket, and joining first would then wait
    // forever. stream() is of no use after this, as its descriptor is closed.
    client_ = posix::UniqueFd();
    thread_.join();
  }
  const std::string& serverNameSeen() const { return serverName_; }

 private:
  void run(const ServerSetup& setup, int fd) {
    if (setup.serve == Serve::CloseInHandshake) {
      // The end of the stream once the hello has begun to come; then what
      // remains is drained, so that no reset overtakes the end.
      char hello[4096];
      // Reads at most 16 bytes, then ends the writing direction alone, so the client sees the end
      // of the stream while it waits for an answer. The draining loop below stops when the
      // client's end closes.
      if (::read(fd, hello, 16) > 0) ::shutdown(fd, SHUT_WR);
      while (::read(fd, hello, sizeof hello) > 0) {}
      return;
    }
    const std::unique_ptr<SSL_CTX, ContextFreer> context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(context.get(), setup.certificate);
    SSL_CTX_use_PrivateKey(context.get(), setup.key);
    if (setup.version != 0) {
      SSL_CTX_set_security_level(context.get(), 0);  // TLS 1.1 needs it
      // Lowest and highest are set to the same version, so the server offers no other.
      SSL_CTX_set_min_proto_version(context.get(), setup.version);
      SSL_CTX_set_max_proto_version(context.get(), setup.version);
    }
    const std::unique_ptr<SSL, SslFreer> ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd);
    const int accepted = SSL_accept(ssl.get());
    // Asked for whether or not the handshake succeeded. The name belongs to the session, so it is
    // copied before that is freed.
    if (const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name))
      serverName_ = name;
    if (accepted == 1) echoLine(ssl.get());
    ERR_clear_error();
  }

  static void echoLine(SSL* ssl) {
    std::string line;
    char buffer[65536];
    // One read returns at most one record, 16384 bytes of data. The 40001 bytes of the round trip
    // therefore take at least three reads. The answer starts after the whole line is in, so client
    // and server do not both block in writing.
    while (line.empty() || line.back() != '\n') {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    SSL_write(ssl, line.data(), static_cast<int>(line.size()));
    // Sends close_notify, which lets the client tell a finished answer from a cut connection. It
    // does not wait for the client's own.
    SSL_shutdown(ssl);
  }

  posix::UniqueFd client_;
  SocketStream stream_{-1};
  // Written by the server's thread without a lock, so it must not be read before join().
  std::string serverName_;
  std::thread thread_;
};

class PosixTlsSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the key, and below the CA, to plain static pointers; TearDownTestSuite()
    // frees them.
    trustedKey_ = newKey().release();
    trustedCa_ =
        makeCertificate("Velmora test CA", trustedKey_, nullptr, trustedKey_, nullptr).release();
    caFile_ = fs::temp_directory_path() / ("velmora-tls-ca-" + std::to_string(::getpid()) + ".pem");
    FILE* file = std::fopen(caFile_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_X509(file, trustedCa_);
    // Closing writes out what is buffered, so the file is complete before a session looks for it.
    std::fclose(file);
    // OpenSSL reads it at each SSL_CTX_set_default_verify_paths.
    ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("SSL_CERT_FILE");
    fs::remove(caFile_);
    X509_free(trustedCa_);
    EVP_PKEY_free(trustedKey_);
  }

  // A server certificate for `dnsName` from the trusted CA.
  static Certificate trustedServer(EVP_PKEY* key, const char* dnsName, Validity validity = {}) {
    return makeCertificate(dnsName, key, trustedCa_, trustedKey_, dnsName, validity);
  }

  static inline EVP_PKEY* trustedKey_ = nullptr;
  static inline X509* trustedCa_ = nullptr;
  static inline fs::path caFile_;
};

std::string readToEnd(ByteSource& source) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = source.read(buffer);
    // An error is added to the text in angle brackets, so a comparison with the expected data
    // fails and shows both what came and why it stopped.
    if (!n) return all + "<" + n.error().message() + ">";
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

TEST_F(PosixTlsSession, RoundTripWithTheNameAsSniEndsAtCloseNotify) {
  const Key key = newKey();
  const Certificate certificate = trustedServer(key.get(), kName.c_str());
  // Declared after key and certificate, so it is destroyed, and its thread joined, before they are
  // freed.
  TestServer server({certificate.get(), key.get()});
  SocketStream& stream = server.stream();
  auto session = TlsSession::connect(stream, stream, kName);
  ASSERT_TRUE(session) << session.error().message();
  // Longer than one record each way.
  const std::string line = std::string(40000, 'x') + "\n";
  ASSERT_TRUE((*session)->writeAll(line));
  EXPECT_EQ(readToEnd(**session), line);
  // Needed before the name is read: it waits for the thread that wrote it.
  server.join();
  EXPECT_EQ(server.serverNameSeen(), kName);
}

TEST_F(PosixTlsSession, RefusesWithOpenSslsReason) {
  const Key key = newKey();
  const Key otherCaKey = newKey();
  const Certificate otherCa =
      makeCertificate("Unknown CA", otherCaKey.get(), nullptr, otherCaKey.get(), nullptr);
  // Has the right name and dates and differs from the good certificate in its issuer, which
  // SSL_CERT_FILE does not name. The table keeps to one fault for each row in this way.
  const Certificate fromOtherCa =
      makeCertificate(kName, key.get(), otherCa.get(), otherCaKey.get(), kName.c_str());
  const Certificate good = trustedServer(key.get(), kName.c_str());
  const Certificate expired = trustedServer(key.get(), kName.c_str(), {-7200, -3600});
  const struct {
    const char* what;
    ServerSetup setup;
    std::string name;
    std::string error;
  } cases[] = {
      {"unknown CA",
       {fromOtherCa.get(), key.get()},
       kName,
       "certificate verify failed: unable to get local issuer certificate"},
      {"another name",
       {good.get(), key.get()},
       "other." + kName,
       "certificate verify failed: hostname mismatch"},
      {"expired",
       {expired.get(), key.get()},
       kName,
       "certificate verify failed: certificate has expired"},
      {"hang-up in the handshake",
       {good.get(), key.get(), 0, Serve::CloseInHandshake},
       kName,
       "connection closed during the handshake"},
      {"TLS 1.1",
       {good.get(), key.get(), TLS1_1_VERSION},
       kName,
       "error:0A00042E:SSL routines::tlsv1 alert protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each server handles a single connection, so every row gets its own.
    TestServer server(c.setup);
    SocketStream& stream = server.stream();
    auto session = TlsSession::connect(stream, stream, c.name);
    ASSERT_FALSE(session);
    // The prefix holds the name asked for, not the one in the certificate: the second row expects
    // "tls other.tls-test.velmora.invalid: " before its reason.
    EXPECT_EQ(session.error().message(), "tls " + c.name + ": " + c.error);
  }
}

TEST_F(PosixTlsSession, TransportErrorsPassThroughWrapped) {
  // No data, just an error in the form a TCP read gives, so the handshake fails when it first
  // waits for the server.
  ChunkSource source({}, "read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer");
  RecordingSink sink;
  auto session = TlsSession::connect(source, sink, kName);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message(),
            "tls " + kName + ": read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer");
  // The stream's own error stays reachable as the cause and not just as text within the message.
  ASSERT_NE(session.error().cause(), nullptr);
  EXPECT_FALSE(sink.writes().empty());  // the client's hello went out first
}

}  // namespace
}  // namespace velmora::platform
