// Runs one network test by itself, for the lab's end-to-end tests. Prints
// "OK" (with the DNS server for dhcp) or "FAIL (<text>)" on standard output;
// the log goes to standard error.
//   sitetest_probe dhcp
//   sitetest_probe dns <server> <host> [<expected ip>...]
//   sitetest_probe ntp <server>
//   sitetest_probe endpoints <port> [<ip>...]
//   sitetest_probe remotemgr <ip> <port>
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "sitetest/dhcp.h"
#include "sitetest/dns.h"
#include "sitetest/endpoints.h"
#include "sitetest/ntp.h"
#include "sitetest/remote_mgr.h"

using namespace sitekit;

namespace {

int usage() {
  std::fputs("usage: sitetest_probe dhcp | dns SERVER HOST [IP...] | ntp SERVER |"
             " endpoints PORT [IP...] | remotemgr IP PORT\n", stderr);
  return 2;
}

int report(const Status& s, const std::string& okText = "OK") {
  std::printf("%s\n", s.ok() ? okText.c_str() : ("FAIL (" + s.error().text() + ")").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  log::configureLogging();
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string& cmd = a[0];
  auto port = [](const std::string& s) { return static_cast<std::uint16_t>(std::stoul(s)); };
  if (cmd == "dhcp" && a.size() == 1) {
    auto r = sitetest::testDHCP();
    return r ? report({}, "OK " + *r) : report(r.error());
  }
  if (cmd == "dns" && a.size() >= 3) {
    return report(sitetest::testDNS(a[1], a[2], {a.begin() + 3, a.end()}));
  }
  if (cmd == "ntp" && a.size() == 2) return report(sitetest::testNTP(a[1]));
  if (cmd == "endpoints" && a.size() >= 2) {
    return report(sitetest::testEndpoints({a.begin() + 2, a.end()}, port(a[1])));
  }
  if (cmd == "remotemgr" && a.size() == 3) return report(sitetest::testRemoteMgr(a[1], port(a[2])));
  return usage();
}
