#include "sitetest/remote_mgr.h"

#include "base/log.h"
#include "net/address.h"
#include "net/tcp_connect.h"

namespace sitekit::sitetest {

Status testRemoteMgr(const std::string& remoteMgrHost, std::uint16_t remoteMgrPort) {
  const std::string addr = net::joinHostPort(remoteMgrHost, remoteMgrPort);
  LOG_INFO("Connecting to remote manager at {}", addr);
  // The connection is closed as soon as it is made; nothing is sent.
  auto conn = net::connectTCPv4(remoteMgrHost, remoteMgrPort, remoteMgrConnectTimeout);
  if (!conn) {
    LOG_ERROR("{}", conn.error().text());
    return makeError("error connecting to remote manager {}", addr);
  }
  return {};
}

}  // namespace sitekit::sitetest
