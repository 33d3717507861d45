#pragma once

// How the Windows implementation judges a security descriptor, as plain data
// so the rules are tested on every system. The rights are Win32's values.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_system.h"

namespace velmora::platform::access {

// Who a SID stands for, as far as the judgement cares: the user and the
// system's own accounts, which may own and change an entry, and the rest.
enum class Trustee { user, system, administrators, trustedInstaller, other };

// Rights that let their holder change the entry or what it holds: write data
// (add a file), append (add a folder), write extended attributes, delete a
// child, write attributes, delete, write the DACL, take ownership, and the
// generic write and all rights.
inline constexpr std::uint32_t kWriteRights = 0x0002 | 0x0004 | 0x0010 | 0x0040 | 0x0100 |
                                              0x00010000 | 0x00040000 | 0x00080000 | 0x10000000 |
                                              0x40000000;

struct Entry {
  bool allows = true;        // an access-allowed entry of any kind; denials change nothing here
  bool inheritOnly = false;  // applies to children only, not to the entry itself
  std::uint32_t mask = 0;
  Trustee trustee = Trustee::other;
};

struct Descriptor {
  Trustee owner = Trustee::other;
  // nullopt: a NULL DACL, which grants everyone everything.
  std::optional<std::vector<Entry>> dacl;
};

// foreignOwner, writableByOthers or privateToUser.
Privacy judge(const Descriptor& descriptor);

}  // namespace velmora::platform::access
