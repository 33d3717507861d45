// The Windows rules for a security descriptor, judged as plain data.

#include "platform/access_judgement.h"

#include <gtest/gtest.h>

namespace velmora::platform::access {
namespace {

constexpr std::uint32_t kFullControl = 0x001F01FF;
constexpr std::uint32_t kReadAndExecute = 0x001200A9;
constexpr std::uint32_t kModify = 0x001301BF;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kAppendData = 0x0004;
constexpr std::uint32_t kDelete = 0x00010000;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kDeleteChild = 0x0040;

Entry allow(Trustee who, std::uint32_t mask) { return {.mask = mask, .trustee = who}; }

// What the helper makes: the user, SYSTEM and Administrators, nobody else.
std::vector<Entry> privateEntries() {
  return {allow(Trustee::system, kFullControl), allow(Trustee::administrators, kFullControl),
          allow(Trustee::user, kFullControl)};
}

TEST(AccessJudgement, OwnerAndEveryRightThatChangesTheEntry) {
  struct Case {
    const char* name;
    Descriptor descriptor;
    Privacy expected;
  };
  const auto with = [](Entry extra) {
    std::vector<Entry> entries = privateEntries();
    entries.push_back(extra);
    return entries;
  };
  const Case cases[] = {
      {"private", {Trustee::user, privateEntries()}, Privacy::privateToUser},
      {"owned by SYSTEM", {Trustee::system, privateEntries()}, Privacy::privateToUser},
      {"owned by Administrators",
       {Trustee::administrators, privateEntries()},
       Privacy::privateToUser},
      {"owned by TrustedInstaller, as what Windows installs",
       {Trustee::trustedInstaller, with(allow(Trustee::trustedInstaller, kFullControl))},
       Privacy::privateToUser},
      {"owned by another", {Trustee::other, privateEntries()}, Privacy::foreignOwner},
      {"others read and execute",
       {Trustee::user, with(allow(Trustee::other, kReadAndExecute))},
       Privacy::privateToUser},
      {"empty DACL", {Trustee::user, std::vector<Entry>{}}, Privacy::privateToUser},
      {"NULL DACL", {Trustee::user, std::nullopt}, Privacy::writableByOthers},
      {"Administrators may change it",
       {Trustee::user, with(allow(Trustee::administrators, kGenericAll))},
       Privacy::privateToUser},
      // Authenticated Users, as folders made under C:\ inherit it.
      {"others modify",
       {Trustee::user, with(allow(Trustee::other, kModify))},
       Privacy::writableByOthers},
      {"others full control",
       {Trustee::user, with(allow(Trustee::other, kFullControl))},
       Privacy::writableByOthers},
      {"generic write",
       {Trustee::user, with(allow(Trustee::other, kGenericWrite))},
       Privacy::writableByOthers},
      {"generic all",
       {Trustee::user, with(allow(Trustee::other, kGenericAll))},
       Privacy::writableByOthers},
      {"append (add a folder)",
       {Trustee::user, with(allow(Trustee::other, kAppendData))},
       Privacy::writableByOthers},
      {"delete", {Trustee::user, with(allow(Trustee::other, kDelete))}, Privacy::writableByOthers},
      {"delete a child",
       {Trustee::user, with(allow(Trustee::other, kDeleteChild))},
       Privacy::writableByOthers},
      {"write the DACL",
       {Trustee::user, with(allow(Trustee::other, kWriteDac))},
       Privacy::writableByOthers},
      {"take ownership",
       {Trustee::user, with(allow(Trustee::other, kWriteOwner))},
       Privacy::writableByOthers},
      {"for children only",
       {Trustee::user,
        with({.inheritOnly = true, .mask = kFullControl, .trustee = Trustee::other})},
       Privacy::privateToUser},
      {"a denial",
       {Trustee::user, with({.allows = false, .mask = kFullControl, .trustee = Trustee::other})},
       Privacy::privateToUser},
      {"a foreign owner comes first", {Trustee::other, std::nullopt}, Privacy::foreignOwner},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge(c.descriptor), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform::access
