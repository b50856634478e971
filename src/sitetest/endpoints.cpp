#include "sitetest/endpoints.h"

#include "base/log.h"
#include "net/address.h"
#include "net/tcp_connect.h"

namespace sitekit::sitetest {

Status testEndpoints(const std::vector<std::string>& endpointIPs, std::uint16_t endpointPort) {
  for (const std::string& ip : endpointIPs) {
    const std::string addr = net::joinHostPort(ip, endpointPort);
    LOG_INFO("Connecting to endpoint {}", addr);
    // The connection is closed as soon as it is made; nothing is sent.
    auto conn = net::connectTCPv4(ip, endpointPort, endpointConnectTimeout);
    if (!conn) {
      LOG_ERROR("{}", conn.error().text());
      return makeError("error connecting to endpoint {}", addr);
    }
  }
  return {};
}

}  // namespace sitekit::sitetest
