// Who may change an entry, as Windows (and Wine) report it: the folders the
// helper makes pass; a DACL that lets Everyone write does not. Wine keeps no
// DACL of its own: it maps one to the Unix mode bits and reports the mode
// back as a DACL (SYSTEM and the owner full control, Everyone by the "other"
// bits), and a file of another Unix user as owned by Anonymous.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "platform/windows/win32.h"

#include <aclapi.h>
#include <sddl.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// This process's user as SDDL text.
std::wstring userSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buffer[256];
  DWORD size = 0;
  std::wstring text;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// Replaces the entry's DACL with the one the SDDL text gives.
bool setDacl(const fs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  std::wstring wide = path.wstring();
  const bool done =
      GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
      SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

class Privacy : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("velmora-privacy-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const char* name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(Privacy, FoldersTheHelperMakesAreTheUsersAlone) {
  ASSERT_TRUE(makeDirectories(at("state\\data")));
  EXPECT_EQ(privacyOf(at("state"), EntryKind::folder, Owners::user),
            platform::Privacy::privateToUser);
  EXPECT_EQ(privacyOf(at("state\\data"), EntryKind::folder, Owners::user),
            platform::Privacy::privateToUser);
  // What is made inside inherits the same access.
  std::ofstream(root_ / "state" / "no-torrc") << "SocksPort 9999\n";
  EXPECT_EQ(privacyOf(at("state\\no-torrc"), EntryKind::regularFile, Owners::user),
            platform::Privacy::privateToUser);
}

TEST_F(Privacy, WriteAccessForEveryoneOrAnotherKindIsSeen) {
  ASSERT_TRUE(makeDirectories(at("state")));
  std::ofstream(root_ / "state" / "no-torrc") << "SocksPort 9999\n";
  EXPECT_EQ(privacyOf(at("state\\missing"), EntryKind::regularFile, Owners::user),
            platform::Privacy::missing);
  EXPECT_EQ(privacyOf(at("state\\no-torrc"), EntryKind::folder, Owners::user),
            platform::Privacy::otherKind);
  EXPECT_EQ(privacyOf(at("state"), EntryKind::regularFile, Owners::user),
            platform::Privacy::otherKind);

  ASSERT_TRUE(setDacl(root_ / "state" / "no-torrc", L"D:P(A;;FA;;;WD)"));
  EXPECT_EQ(privacyOf(at("state\\no-torrc"), EntryKind::regularFile, Owners::user),
            platform::Privacy::writableByOthers);
  // Reading and listing for everyone is no harm.
  const std::wstring user = L"(A;OICI;FA;;;" + userSid() + L")";
  ASSERT_TRUE(setDacl(root_ / "state", L"D:P(A;OICI;FA;;;SY)(A;OICI;FRFX;;;WD)" + user));
  EXPECT_EQ(privacyOf(at("state"), EntryKind::folder, Owners::user),
            platform::Privacy::privateToUser);
  ASSERT_TRUE(setDacl(root_ / "state", L"D:P(A;OICI;FA;;;WD)"));
  EXPECT_EQ(privacyOf(at("state"), EntryKind::folder, Owners::user),
            platform::Privacy::writableByOthers);
}

}  // namespace
}  // namespace velmora::platform
