// POSIX implementation of TLS sessions: OpenSSL, its records carried by a BIO
// of our own whose reads and writes are the session's byte streams.
#ifdef _WIN32
#error "POSIX implementation: Windows builds src/platform/windows/."
#endif

#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

namespace velmora::platform {
namespace {

struct ContextFreer {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFreer {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioMethodFreer {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

// The first error in this thread's OpenSSL queue, which is emptied; "" when
// there is none.
std::string queuedError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// OpenSSL's macro casts in C's way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
int sendServerName(SSL* ssl, const char* name) {
  return static_cast<int>(SSL_set_tlsext_host_name(ssl, name));
}
#pragma GCC diagnostic pop

int clampToInt(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

class OpenSslSession final : public TlsSession {
 public:
  OpenSslSession(ByteSource& in, ByteSink& out, const std::string& serverName)
      : in_(in), out_(out), serverName_(serverName) {}

  Result<void> start() {
    ERR_clear_error();
    const std::unique_ptr<SSL_CTX, ContextFreer> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return fail(prefix() + "SSL_CTX_new: " + queuedError());
    // Reads SSL_CERT_FILE and SSL_CERT_DIR, else the system's bundle.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1 ||
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
      return fail(prefix() + queuedError());
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The transport's end then reads as the end of the session, as read()
    // promises; the HTTP answer above says its own length.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    method_.reset(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velmora byte stream"));
    ssl_.reset(SSL_new(context.get()));
    if (!method_ || !ssl_) return fail(prefix() + queuedError());
    BIO_meth_set_read(method_.get(), &bioRead);
    BIO_meth_set_write(method_.get(), &bioWrite);
    BIO_meth_set_ctrl(method_.get(), &bioControl);
    BIO* bio = BIO_new(method_.get());
    if (bio == nullptr) return fail(prefix() + queuedError());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns it now

    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (sendServerName(ssl_.get(), serverName_.c_str()) != 1 ||
        SSL_set1_host(ssl_.get(), serverName_.c_str()) != 1) {
      return fail(prefix() + queuedError());
    }
    const int result = SSL_connect(ssl_.get());
    if (result != 1) return failure(result, "connection closed during the handshake");
    return {};
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    ERR_clear_error();
    const int n = SSL_read(ssl_.get(), buffer.data(), clampToInt(buffer.size()));
    if (n > 0) return static_cast<std::size_t>(n);
    if (SSL_get_error(ssl_.get(), n) == SSL_ERROR_ZERO_RETURN) return 0;
    return failure(n, "connection closed");
  }

  Result<void> writeAll(std::string_view data) override {
    while (!data.empty()) {
      ERR_clear_error();
      // Without SSL_MODE_ENABLE_PARTIAL_WRITE a write is whole or fails.
      const int n = SSL_write(ssl_.get(), data.data(), clampToInt(data.size()));
      if (n <= 0) return failure(n, "connection closed");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  std::string prefix() const { return "tls " + serverName_ + ": "; }

  // Why the SSL call that returned `result` failed: the transport's error, the
  // certificate's verdict, OpenSSL's reason, or `ended` when the peer went away.
  std::unexpected<Error> failure(int result, const char* ended) {
    if (transportError_) {
      Error cause = std::move(*transportError_);
      transportError_.reset();
      ERR_clear_error();
      return std::unexpected(Error::wrap("tls " + serverName_, std::move(cause)));
    }
    const long verdict = SSL_get_verify_result(ssl_.get());
    if (verdict != X509_V_OK) {
      ERR_clear_error();
      return fail(prefix() +
                  "certificate verify failed: " + X509_verify_cert_error_string(verdict));
    }
    const int kind = SSL_get_error(ssl_.get(), result);
    const std::string reason = queuedError();
    if (!reason.empty()) return fail(prefix() + reason);
    if (kind == SSL_ERROR_ZERO_RETURN || kind == SSL_ERROR_SYSCALL) return fail(prefix() + ended);
    return fail(prefix() + "SSL error " + std::to_string(kind));
  }

  static OpenSslSession& sessionOf(BIO* bio) {
    return *static_cast<OpenSslSession*>(BIO_get_data(bio));
  }

  // 0 is the end of the stream; -1 keeps the transport's error for failure().
  static int bioRead(BIO* bio, char* data, int size) {
    OpenSslSession& session = sessionOf(bio);
    auto n = session.in_.read(std::span<char>(data, static_cast<std::size_t>(size)));
    if (!n) {
      session.transportError_ = std::move(n.error());
      return -1;
    }
    return static_cast<int>(*n);
  }

  static int bioWrite(BIO* bio, const char* data, int size) {
    OpenSslSession& session = sessionOf(bio);
    auto written = session.out_.writeAll(std::string_view(data, static_cast<std::size_t>(size)));
    if (!written) {
      session.transportError_ = std::move(written.error());
      return -1;
    }
    return size;
  }

  // OpenSSL flushes after each flight; the streams keep nothing back.
  static long bioControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  ByteSource& in_;
  ByteSink& out_;
  const std::string serverName_;
  std::optional<Error> transportError_;
  // Declared before ssl_, so the method outlives the BIO that the SSL frees.
  std::unique_ptr<BIO_METHOD, BioMethodFreer> method_;
  std::unique_ptr<SSL, SslFreer> ssl_;
};

}  // namespace

Result<std::unique_ptr<TlsSession>> TlsSession::connect(ByteSource& in, ByteSink& out,
                                                        const std::string& serverName) {
  if (serverName.find('\0') != std::string::npos) return fail("tls: a server name with a NUL");
  auto session = std::make_unique<OpenSslSession>(in, out, serverName);
  if (auto started = session->start(); !started) return std::unexpected(started.error());
  return session;
}

}  // namespace velmora::platform
