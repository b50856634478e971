#include "net/socket.h"

#include <system_error>

namespace sitekit::net {

std::string errnoText(int err) {
  return std::generic_category().message(err);
}

}  // namespace sitekit::net
