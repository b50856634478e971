// macOS and the other BSD-derived systems: the list holds the effective
// group as well, and emptying it would leave group 0 (wheel, from root) in
// it; it is set to the account's group alone.
#include <grp.h>
#include <unistd.h>

#include "console/privileges.h"

namespace sitekit::console {

int clearSupplementaryGroups(gid_t gid) {
  return ::setgroups(1, &gid);
}

}  // namespace sitekit::console
