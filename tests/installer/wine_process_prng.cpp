// A stand-in for Windows 10's bcryptprimitives.dll, for Wine prefixes only:
// Wine 8 has no such DLL, and Go programs (lyrebird.exe) take their random
// bytes from its ProcessPrng at start-up. Never shipped.
#include <windows.h>
#include <bcrypt.h>

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size) {
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return FALSE;
    data += chunk;
    size -= chunk;
  }
  return TRUE;
}
