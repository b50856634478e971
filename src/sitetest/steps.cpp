#include "sitetest/steps.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "console/output.h"
#include "sitetest/options.h"

namespace sitekit::sitetest {
namespace {

constexpr std::uint16_t tamselEndpointPort = 8278;
constexpr std::uint16_t xovisBSEndpointPort = 443;

// A check that passes or fails, as a finding.
Finding findingOf(const Status& st) {
  return st ? Finding{} : Finding{Verdict::fail, st.error().text(), {}};
}

// The sensor's endpoint host name and addresses in one cloud.
struct CloudEndpoints {
  const std::string& host;
  const std::vector<std::string>& ips;
};
CloudEndpoints endpointsIn(const model::Option& sensor, const std::string& cloud) {
  const deployment::Endpoints& ep = endpointsFor(sensor);
  if (cloud == "GCP") return {ep.gcpHost, ep.gcpIPs};
  return {ep.awsHost, ep.awsIPs};
}

// What a check of the cloud endpoints says as it goes: logged before each
// cloud's, and on its line after a GCP failure, before the AWS header.
struct CloudTexts {
  const char* gcpLog;
  const char* gcpFailure;
  const char* awsLabel;
  const char* awsLog;
};

// Asks check of GCP's endpoints and, when that fails, of AWS's; the finding
// names the cloud it ended with.
Finding gcpThenAws(const model::Option& sensor, const CloudTexts& texts,
                   const std::function<Status(const CloudEndpoints&)>& check) {
  Finding f;
  f.cloud = "GCP";
  LOG_INFO("{}", texts.gcpLog);
  Status st = check(endpointsIn(sensor, f.cloud));
  if (!st.ok()) {
    LOG_INFO("{}", st.error().text());
    console::printLine(console::FmtWarn, fmt::format("WARNING ({})", texts.gcpFailure));
    printHeader(texts.awsLabel);
    LOG_INFO("{}", texts.awsLog);
    f.cloud = "AWS";
    st = check(endpointsIn(sensor, f.cloud));
  }
  if (!st.ok()) {
    f.verdict = Verdict::fail;
    f.reason = st.error().text();
  }
  return f;
}

bool always(const Progress&) {
  return true;
}
bool onDHCPNetwork(const Progress& p) {
  return *p.answers.network == NetworkDHCP;
}
bool withNTPServer(const Progress& p) {
  return !p.answers.ntpServer.empty();
}
bool withRemoteMgr(const Progress& p) {
  return !p.answers.remoteMgrHost.empty();
}
bool deepOnDHCPNetwork(const Progress& p) {
  return p.checks.dhcpServers && onDHCPNetwork(p);
}
bool withTLSCheck(const Progress& p) {
  return bool(p.checks.tls);
}
bool withAddressCheck(const Progress& p) {
  return bool(p.checks.address);
}

Finding checkDHCP(Progress& p) {
  auto dns = p.checks.dhcp();
  p.answers.dnsServer = dns ? *dns : "";
  return dns ? Finding{} : Finding{Verdict::fail, dns.error().text(), {}};
}

Finding checkDNS(Progress& p) {
  if (p.answers.dnsServer.empty()) return {Verdict::skipped, "No DNS server available", {}};
  return gcpThenAws(
      *p.answers.sensor,
      {"Resolving GCP endpoint host", "GCP host resolution error", "AWS DNS",
       "Resolving AWS endpoint host"},
      [&p](const CloudEndpoints& c) { return p.checks.dns(p.answers.dnsServer, c.host, c.ips); });
}

Finding checkNTP(Progress& p) {
  return findingOf(p.checks.ntp(p.answers.ntpServer));
}

Finding checkEndpoints(Progress& p) {
  const std::uint16_t port = endpointPortFor(*p.answers.sensor);
  Finding f =
      gcpThenAws(*p.answers.sensor,
                 {"Testing GCP endpoint IP", "GCP endpoint connect error", "AWS endpoints",
                  "Testing AWS endpoint IPs"},
                 [&p, port](const CloudEndpoints& c) { return p.checks.endpoints(c.ips, port); });
  p.cloud = f.cloud;
  return f;
}

Finding checkRemoteMgr(Progress& p) {
  return findingOf(p.checks.remoteMgr(p.answers.remoteMgrHost, p.answers.remoteMgrPort));
}

Finding checkDHCPServers(Progress& p) {
  return p.checks.dhcpServers();
}

Finding checkOwnAddress(Progress& p) {
  if (onDHCPNetwork(p)) {
    return {Verdict::notApplicable, "the DHCP server hands out free addresses", {}};
  }
  return p.checks.address();
}

Finding checkTLS(Progress& p) {
  const model::Option& sensor = *p.answers.sensor;
  if (sensor == SensorTamsel) return {Verdict::notApplicable, "Tamsel endpoints on port 8278", {}};
  const CloudEndpoints c = endpointsIn(sensor, p.cloud);
  Finding f = p.checks.tls(c.host, c.ips, endpointPortFor(sensor));
  f.cloud = p.cloud;
  return f;
}

}  // namespace

const Step dhcpStep{"DHCP", onDHCPNetwork, checkDHCP};
const Step dnsStep{"DNS", always, checkDNS};
const Step ntpStep{"NTP", withNTPServer, checkNTP};
const Step endpointsStep{"endpoints", always, checkEndpoints};
const Step remoteMgrStep{"remote mgr", withRemoteMgr, checkRemoteMgr};
const Step dhcpServersStep{"DHCP servers", deepOnDHCPNetwork, checkDHCPServers};
const Step tlsStep{"TLS", withTLSCheck, checkTLS};
const Step addressStep{"address", withAddressCheck, checkOwnAddress};

const deployment::Endpoints& endpointsFor(const model::Option& sensor) {
  return sensor == SensorTamsel ? deployment::tamsel : deployment::xovisBS;
}

std::uint16_t endpointPortFor(const model::Option& sensor) {
  return sensor == SensorTamsel ? tamselEndpointPort : xovisBSEndpointPort;
}

}  // namespace sitekit::sitetest
