// Adds one CA certificate (a PEM file) to the Root store of the local machine,
// the store Windows' chain engine trusts for every user: what lets a Go program
// (lyrebird.exe, whose crypto/x509 asks crypt32 on Windows and never reads
// SSL_CERT_FILE) accept a test web server's certificate. For the installer
// suite's own Wine prefix only; never shipped.
//   trust-root-certificate <ca.pem>
// Prints the store's new certificate's subject; exit status 1 with the
// system's reason when the file cannot be read or the store refuses it.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/error_text.h"
#include "platform/windows/text.h"

namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using ScopedStore = std::unique_ptr<void, StoreCloser>;

struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using ScopedCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

using velmora::platform::windows::narrow;

// The system's reason for the calling thread's last error, as "text (error N)".
std::string lastError() {
  const DWORD code = GetLastError();
  return velmora::platform::windows::systemErrorText(code) + " (error " + std::to_string(code) + ")";
}

int fail(const char* what, const std::string& reason) {
  std::fprintf(stderr, "trust-root-certificate: %s: %s\n", what, reason.c_str());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return fail("usage", "trust-root-certificate <ca.pem>");
  std::ifstream file(std::filesystem::path(argv[1]), std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) return fail("read", narrow(argv[1]) + ": cannot be read");

  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &size, nullptr, nullptr)) {
    return fail("CryptStringToBinaryA", lastError());
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                            &size, nullptr, nullptr)) {
    return fail("CryptStringToBinaryA", lastError());
  }

  const ScopedStore root(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!root) return fail("CertOpenStore", lastError());
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(), size,
                                        CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
    return fail("CertAddEncodedCertificateToStore", lastError());
  }
  const ScopedCertificate certificate(added);
  wchar_t subject[256] = L"";
  CertGetNameStringW(added, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, std::size(subject));
  std::printf("trusted: %s\n", narrow(subject).c_str());
  return 0;
}
