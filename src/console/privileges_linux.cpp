// Linux: a process may have no supplementary group at all.
#include <grp.h>

#include "console/privileges.h"

namespace sitekit::console {

int clearSupplementaryGroups(gid_t) {
  return ::setgroups(0, nullptr);
}

}  // namespace sitekit::console
