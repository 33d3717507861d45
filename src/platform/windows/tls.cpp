// Windows implementation of TLS sessions: Schannel through SSPI. Schannel is
// told to leave the server's certificate to us (manual validation), and the
// chain is then checked with crypt32's SSL policy against the system's stores
// and the server's name, so the same check runs wherever Schannel runs.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/tls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/error_text.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

// After win32.h: these need its windows.h. SCHANNEL_USE_BLACKLISTS brings
// SCH_CREDENTIALS, which needs subauth.h's UNICODE_STRING.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

namespace velmora::platform {
namespace {

// The request flags of every handshake call: records in order, encrypted, and
// buffers the system allocates; no client certificate ever (supplied creds:
// none) and the certificate left to validateServer().
constexpr ULONG kRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                           ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                           ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr std::size_t kReadSize = 16 * 1024;

class ScopedCredentials {
 public:
  ScopedCredentials() = default;
  ~ScopedCredentials() {
    if (valid_) FreeCredentialsHandle(&handle_);
  }
  ScopedCredentials(const ScopedCredentials&) = delete;
  ScopedCredentials& operator=(const ScopedCredentials&) = delete;

  CredHandle* get() { return &handle_; }
  // Called once AcquireCredentialsHandleW has filled get().
  void markValid() { valid_ = true; }

 private:
  CredHandle handle_{};
  bool valid_ = false;
};

class ScopedContext {
 public:
  ScopedContext() = default;
  ~ScopedContext() {
    if (valid_) DeleteSecurityContext(&handle_);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

  CtxtHandle* get() { return &handle_; }
  // The handle to pass in as the existing context: none before the first call.
  CtxtHandle* existing() { return valid_ ? &handle_ : nullptr; }
  void markValid() { valid_ = true; }

 private:
  CtxtHandle handle_{};
  bool valid_ = false;
};

struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using ScopedCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ScopedChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// A token the system allocated (ISC_REQ_ALLOCATE_MEMORY), freed once sent.
struct ContextBufferFreer {
  void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ScopedContextBuffer = std::unique_ptr<void, ContextBufferFreer>;

std::string statusText(SECURITY_STATUS status) {
  return windows::systemErrorText(static_cast<DWORD>(status));
}

SecBuffer bufferOver(std::string& bytes, unsigned long type) {
  return SecBuffer{static_cast<unsigned long>(bytes.size()), type, bytes.data()};
}

// Keeps the bytes a call left unread (a SECBUFFER_EXTRA, always the tail of
// what it was given), or nothing.
void keepExtra(std::string& incoming, const SecBuffer& buffer) {
  if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer <= incoming.size()) {
    incoming.erase(0, incoming.size() - buffer.cbBuffer);
  } else {
    incoming.clear();
  }
}

// TLS 1.2 and 1.3 with the credentials of current Windows; SCHANNEL_CRED, which
// older systems need, cannot ask for 1.3, so 1.2 it is there.
Result<void> acquireCredentials(ScopedCredentials& credentials) {
  constexpr DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~kProtocols;
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = flags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  SECURITY_STATUS status =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                nullptr, &current, nullptr, nullptr, credentials.get(), nullptr);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &older, nullptr, nullptr, credentials.get(), nullptr);
  }
  if (status != SEC_E_OK) return fail("AcquireCredentialsHandle: " + statusText(status));
  credentials.markValid();
  return {};
}

class SchannelSession final : public TlsSession {
 public:
  SchannelSession(ByteSource& in, ByteSink& out, const std::string& serverName)
      : in_(in), out_(out), serverName_(serverName), wideName_(windows::widen(serverName)) {}

  Result<void> start() {
    if (auto acquired = acquireCredentials(credentials_); !acquired) {
      return failure(acquired.error());
    }
    if (auto done = handshake(); !done) return done;
    if (auto recent = checkProtocol(); !recent) return recent;
    if (auto valid = validateServer(); !valid) return valid;
    const SECURITY_STATUS status =
        QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return fail(prefix() + "QueryContextAttributes: " + statusText(status));
    return {};
  }

  Result<std::size_t> read(std::span<char> buffer) override {
    while (plain_.empty() && !ended_) {
      if (auto decrypted = decryptSome(); !decrypted) return std::unexpected(decrypted.error());
    }
    const std::size_t n = std::min(buffer.size(), plain_.size());
    std::memcpy(buffer.data(), plain_.data(), n);
    plain_.erase(0, n);
    return n;
  }

  Result<void> writeAll(std::string_view data) override {
    while (!data.empty()) {
      const std::size_t n = std::min<std::size_t>(data.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::memcpy(record.data() + sizes_.cbHeader, data.data(), n);
      std::array<SecBuffer, 4> buffers{{
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(n), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + n},
          {0, SECBUFFER_EMPTY, nullptr},
      }};
      SecBufferDesc description{SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()),
                                buffers.data()};
      const SECURITY_STATUS status = EncryptMessage(context_.get(), 0, &description, 0);
      if (status != SEC_E_OK) return fail(prefix() + "EncryptMessage: " + statusText(status));
      record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
      if (auto sent = out_.writeAll(record); !sent) return failure(sent.error());
      data.remove_prefix(n);
    }
    return {};
  }

 private:
  std::string prefix() const { return "tls " + serverName_ + ": "; }
  std::unexpected<Error> failure(Error cause) const {
    return std::unexpected(Error::wrap("tls " + serverName_, std::move(cause)));
  }

  // Appends what the transport has; false at its end.
  Result<bool> receive() {
    std::string chunk(kReadSize, '\0');
    auto n = in_.read(chunk);
    if (!n) return failure(n.error());
    incoming_.append(chunk, 0, *n);
    return *n > 0;
  }

  Result<void> sendToken(const SecBuffer& token) {
    if (token.pvBuffer == nullptr) return {};
    const ScopedContextBuffer owned(token.pvBuffer);
    if (token.cbBuffer == 0) return {};
    if (auto sent = out_.writeAll(
            std::string_view(static_cast<const char*>(token.pvBuffer), token.cbBuffer));
        !sent) {
      return failure(sent.error());
    }
    return {};
  }

  // InitializeSecurityContextW until the context is complete, starting with
  // what incoming_ already holds: the first handshake, and the post-handshake
  // messages DecryptMessage hands back (SEC_I_RENEGOTIATE).
  Result<void> handshake() {
    for (;;) {
      std::array<SecBuffer, 2> input{
          {bufferOver(incoming_, SECBUFFER_TOKEN), {0, SECBUFFER_EMPTY, nullptr}}};
      SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input.data()};
      SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &output};
      const bool first = context_.existing() == nullptr;
      ULONG attributes = 0;
      const SECURITY_STATUS status =
          InitializeSecurityContextW(credentials_.get(), context_.existing(), wideName_.data(),
                                     kRequest, 0, 0, first ? nullptr : &inputDescription, 0,
                                     context_.get(), &outputDescription, &attributes, nullptr);
      if (first && !FAILED(status)) context_.markValid();
      // Sent also on failure: it may be the alert that tells the server why.
      auto sent = sendToken(output);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        auto more = receive();
        if (!more) return std::unexpected(more.error());
        if (!*more) return fail(prefix() + "connection closed during the handshake");
        continue;
      }
      if (FAILED(status)) return fail(prefix() + statusText(status));
      if (!sent) return sent;
      if (!first) keepExtra(incoming_, input[1]);
      if (status == SEC_E_OK) return {};
      // SEC_I_CONTINUE_NEEDED, or SEC_I_INCOMPLETE_CREDENTIALS: a server asking
      // for a client certificate gets none and decides itself.
      if (status == SEC_I_CONTINUE_NEEDED && incoming_.empty()) {
        auto more = receive();
        if (!more) return std::unexpected(more.error());
        if (!*more) return fail(prefix() + "connection closed during the handshake");
      }
    }
  }

  // Wine's Schannel ignores SCH_CREDENTIALS' TLS parameters and offers TLS 1.0
  // as well; so what was agreed is checked wherever this runs.
  Result<void> checkProtocol() {
    SecPkgContext_ConnectionInfo connection{};
    const SECURITY_STATUS status =
        QueryContextAttributesW(context_.get(), SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (status != SEC_E_OK) return fail(prefix() + "QueryContextAttributes: " + statusText(status));
    if ((connection.dwProtocol & kProtocols) == 0)
      return fail(prefix() + "the server chose a version before TLS 1.2");
    return {};
  }

  Result<void> validateServer() {
    PCCERT_CONTEXT presented = nullptr;
    const SECURITY_STATUS status =
        QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
    if (status != SEC_E_OK) return fail(prefix() + "no server certificate: " + statusText(status));
    const ScopedCertificate certificate(presented);

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA chainParameters{};
    chainParameters.cbSize = sizeof chainParameters;
    chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The server's intermediate certificates travel in the certificate's own store.
    if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                                 &chainParameters, 0, nullptr, &built)) {
      return windows::systemError(prefix() + "CertGetCertificateChain", GetLastError());
    }
    const ScopedChain chain(built);

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = wideName_.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
      return windows::systemError(prefix() + "CertVerifyCertificateChainPolicy", GetLastError());
    }
    if (verdict.dwError != 0) return fail(prefix() + windows::systemErrorText(verdict.dwError));
    // Wine 8's SSL policy passes a chain that ends below any root it knows
    // (CERT_TRUST_IS_PARTIAL_CHAIN); the chain's own status says so.
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
      return fail(prefix() + windows::systemErrorText(static_cast<DWORD>(CERT_E_CHAINING)));
    }
    return {};
  }

  // Decrypts the next record into plain_, reading from the transport as
  // needed; sets ended_ at close_notify or at the transport's end.
  Result<void> decryptSome() {
    if (incoming_.empty()) {
      auto more = receive();
      if (!more) return std::unexpected(more.error());
      ended_ = !*more;
      return {};
    }
    std::array<SecBuffer, 4> buffers{{bufferOver(incoming_, SECBUFFER_DATA),
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr},
                                      {0, SECBUFFER_EMPTY, nullptr}}};
    SecBufferDesc description{SECBUFFER_VERSION, static_cast<unsigned long>(buffers.size()),
                              buffers.data()};
    const SECURITY_STATUS status = DecryptMessage(context_.get(), &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      auto more = receive();
      if (!more) return std::unexpected(more.error());
      ended_ = !*more;
      return {};
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      ended_ = true;
      return {};
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      return fail(prefix() + "DecryptMessage: " + statusText(status));
    }
    // The decrypted bytes and the extra ones both lie inside incoming_.
    const SecBuffer* extra = nullptr;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA)
        plain_.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
      if (buffer.BufferType == SECBUFFER_EXTRA) extra = &buffer;
    }
    keepExtra(incoming_, extra ? *extra : SecBuffer{0, SECBUFFER_EMPTY, nullptr});
    if (status == SEC_I_RENEGOTIATE) return handshake();
    return {};
  }

  ByteSource& in_;
  ByteSink& out_;
  const std::string serverName_;
  std::wstring wideName_;
  ScopedCredentials credentials_;
  ScopedContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::string incoming_;  // received, not yet decrypted
  std::string plain_;     // decrypted, not yet read
  bool ended_ = false;
};

}  // namespace

Result<std::unique_ptr<TlsSession>> TlsSession::connect(ByteSource& in, ByteSink& out,
                                                        const std::string& serverName) {
  if (windows::containsNul(serverName)) return fail("tls: a server name with a NUL");
  auto session = std::make_unique<SchannelSession>(in, out, serverName);
  if (auto started = session->start(); !started) return std::unexpected(started.error());
  return session;
}

}  // namespace velmora::platform
