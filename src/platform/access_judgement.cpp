#include "platform/access_judgement.h"

namespace velmora::platform::access {

Privacy judge(const Descriptor& descriptor) {
  if (descriptor.owner == Trustee::other) return Privacy::foreignOwner;
  if (!descriptor.dacl) return Privacy::writableByOthers;
  for (const Entry& entry : *descriptor.dacl) {
    if (entry.allows && !entry.inheritOnly && entry.trustee == Trustee::other &&
        (entry.mask & kWriteRights) != 0) {
      return Privacy::writableByOthers;
    }
  }
  return Privacy::privateToUser;
}

}  // namespace velmora::platform::access
