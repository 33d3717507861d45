// Windows: both programs carry their version information and the application
// manifest that makes them UTF-8, long-path aware and run as their invoker.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::testing {
namespace {

using platform::windows::narrow;
using platform::windows::widen;

// A string of the version information's U.S. English, UTF-16 table.
std::string versionString(const std::string& program, const char* name) {
  const std::wstring path = widen(program);
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  if (size == 0) return "(no version information)";
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return "(unreadable)";
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + widen(name);
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0)
    return "(missing)";
  return narrow(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

std::string applicationManifest(const std::string& program) {
  struct Unload {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, Unload> module(LoadLibraryExW(
      widen(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return "";
  HRSRC found =
      FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  HGLOBAL loaded = found ? LoadResource(module.get(), found) : nullptr;
  if (!loaded) return "";
  return std::string(static_cast<const char*>(LockResource(loaded)),
                     SizeofResource(module.get(), found));
}

TEST(WindowsResources, BothProgramsCarryVersionAndManifest) {
  const struct {
    std::string program;
    std::string description;
  } cases[] = {
      {VELMORA_HELPER_PATH, "Velmora Tor helper (native-messaging host)"},
      {VELMORA_REGISTER_PATH, "Velmora Tor helper browser registration"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionString(c.program, "ProductName"), "Velmora Tor helper") << c.program;
    EXPECT_EQ(versionString(c.program, "ProductVersion"), "1.0.0") << c.program;
    EXPECT_EQ(versionString(c.program, "FileVersion"), "1.0.0") << c.program;
    EXPECT_EQ(versionString(c.program, "FileDescription"), c.description) << c.program;
    const std::string manifest = applicationManifest(c.program);
    for (const char* part :
         {"<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<",
          "<requestedExecutionLevel level=\"asInvoker\""}) {
      EXPECT_NE(manifest.find(part), std::string::npos) << c.program << " lacks " << part;
    }
  }
}

}  // namespace
}  // namespace velmora::testing
