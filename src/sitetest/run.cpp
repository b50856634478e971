#include "sitetest/run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "console/output.h"
#include "console/privileges.h"
#include "console/prompt.h"
#include "console/relaunch.h"
#include "report/test_report.h"
#include "sitetest/address_check.h"
#include "sitetest/dhcp.h"
#include "sitetest/dhcp_servers.h"
#include "sitetest/dhcp_socket.h"
#include "sitetest/dns.h"
#include "sitetest/endpoints.h"
#include "sitetest/ntp.h"
#include "sitetest/remote_mgr.h"
#include "sitetest/tls.h"

namespace sitekit::sitetest {
namespace {

bool hasRemoteManager(const Option& sensor) {
  return sensor == SensorXovis || sensor == SensorBrickstream;
}

// Reads standard input up to the end of a line; what was typed is ignored.
void waitForEnter() {
  char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

// An accepted address answer in its plain form: the validator reads leading
// zeros as decimal (010.1.1.1 is 10.1.1.1), while the system's resolver
// would read them as octal.
std::string plainIP(const std::string& answer) {
  return console::canonicalIP(answer).value_or(answer);
}

// The given answer, or the one typed at the prompt.
Result<std::string> answer(const std::optional<std::string>& given, const std::string& label,
                           const std::string& defaultVal, bool optional,
                           const console::Validator& validator) {
  if (!given) return console::Input(label, defaultVal, optional, validator);
  if (given->empty()) return defaultVal;
  return *given;
}

// The questions that the options and script leave open; an error ends the run.
Result<Answers> askQuestions(const Option* sensOpt, const Option* netOpt, const Scripted& script) {
  Answers a;
  a.sensor = sensOpt;
  a.network = netOpt;
  if (a.sensor == nullptr) {
    auto o = promptOption(sensorTypes, "Select sensor type");
    if (!o) return o.error();
    a.sensor = *o;
  }
  if (a.network == nullptr) {
    auto o = promptOption(networkTypes, "Select network type");
    if (!o) return o.error();
    a.network = *o;
  }
  if (*a.network == NetworkDHCP) {
    console::RelaunchAsRoot("The DHCP test requires root",
                            {"test", fmt::format("--{}", a.sensor->Opt),
                             fmt::format("--{}", a.network->Opt)});
    // Port 68 is all that root rights serve for: its socket is opened now.
    DHCPSocket::OpenEarly(script.deep);
  }
  if (*a.network == NetworkStatic && script.deep) {
    console::RelaunchAsRoot("The address test requires root",
                            {"test", fmt::format("--{}", a.sensor->Opt), "--static"});
    openAddressCheckEarly();  // its ARP endpoint needs root rights
  }
  // Nothing from here on, questions and tests alike, runs with root rights.
  console::GiveUpRoot();
  if (*a.network == NetworkStatic) {
    auto dns = answer(script.dnsServer, "DNS server IP", "", false, console::IPValidator);
    if (!dns) return dns.error();
    a.dnsServer = plainIP(*dns);
  }
  if (hasRemoteManager(*a.sensor)) {
    auto ntp = answer(script.ntpServer, "NTP server", "", false, console::HostOrIPValidator);
    if (!ntp) return ntp.error();
    a.ntpServer = plainIP(*ntp);
    bool bs = *a.sensor == SensorBrickstream;
    auto mgr = answer(script.remoteMgr, "Remote manager IP", bs ? deployment::bsRemoteMgrIP : "",
                      true, console::IPValidator);
    if (!mgr) return mgr.error();
    a.remoteMgrHost = plainIP(*mgr);
    a.remoteMgrPort = bs ? defaultBSRemoteMgrPort : defaultXovisRemoteMgrPort;
  }
  return a;
}

}  // namespace

const deployment::Endpoints& endpointsFor(const Option& sensor) {
  return sensor == SensorTamsel ? deployment::tamsel : deployment::xovisBS;
}

std::uint16_t endpointPortFor(const Option& sensor) {
  return sensor == SensorTamsel ? tamselEndpointPort : xovisBSEndpointPort;
}

Checks realChecks(bool deep) {
  Checks c{testDHCP, testDNS, testNTP, testEndpoints, testRemoteMgr, {}, {}, {}};
  if (deep) {
    c.dhcpServers = surveyDHCPServers;
    c.tls = testTLS;
    c.address = checkAddress;
  }
  return c;
}

Status checkScripted(const Scripted& s) {
  struct Given {
    const char* flag;
    const std::optional<std::string>& value;
    console::Validator validator;
  };
  const Given given[] = {
      {"--dns-server", s.dnsServer, console::IPValidator},
      {"--ntp-server", s.ntpServer, console::HostOrIPValidator},
      // An empty answer takes the prompt's default, as Enter does.
      {"--remote-mgr", s.remoteMgr, console::optionalValidator(console::IPValidator)},
  };
  for (const auto& g : given) {
    if (!g.value) continue;
    if (Status st = g.validator(*g.value); !st) {
      return makeError("{} \"{}\": {}", g.flag, terminalSafe(*g.value), st.error().text());
    }
  }
  return Status::success();
}

Status unansweredQuestion(const Option* sensOpt, const Option* netOpt, const Scripted& s) {
  auto open = [](const char* question, const char* flags) {
    return makeError("no terminal to ask \"{}\": give {}", question, flags);
  };
  if (sensOpt == nullptr) return open("Select sensor type", "--tamsel, --xovis or --brickstream");
  if (netOpt == nullptr) return open("Select network type", "--dhcp or --static");
  if (*netOpt == NetworkStatic && !s.dnsServer) return open("DNS server IP", "--dns-server");
  if (hasRemoteManager(*sensOpt)) {
    if (!s.ntpServer) return open("NTP server", "--ntp-server");
    if (!s.remoteMgr) return open("Remote manager IP", "--remote-mgr (\"\" for the default)");
  }
  return Status::success();
}

bool Outcome::allPassed() const {
  return std::all_of(results.begin(), results.end(), [](const TestResult& r) {
    return r.status == "pass" || r.status == "warn" || r.status == "not_applicable";
  });
}

std::optional<Outcome> Run(const Option* sensOpt, const Option* netOpt, const report::Options& opts,
                           const Scripted& script) {
  auto started = std::chrono::system_clock::now();
  auto answers = askQuestions(sensOpt, netOpt, script);
  if (!answers) {
    LOG_ERROR("{}", answers.error().text());
    return std::nullopt;
  }
  showInstructions(*answers->network, !script.yes);
  Outcome outcome = runTests(std::move(*answers), realChecks(script.deep));
  if (opts.format == report::Format::json) console::printReport(report::testJson(outcome, started));
  return outcome;
}

namespace {

// Times one check and keeps its result.
class Recorder {
 public:
  explicit Recorder(std::vector<TestResult>& out) : out_(out) {}
  void start() { t0_ = std::chrono::steady_clock::now(); }
  void done(std::string name, const Status& st, std::string cloud = {}) {
    out_.push_back(TestResult{std::move(name), st.ok() ? "pass" : "fail", resultText(st),
                              std::move(cloud),
                              report::millisSince(t0_)});
  }
  void skipped(std::string name, std::string message, std::string status = "skipped") {
    out_.push_back(TestResult{std::move(name), std::move(status), std::move(message), {}, 0});
  }
  // A check that can warn: its line, in its colour, and its record.
  void found(std::string name, Finding f, std::string cloud = {}) {
    static const char* const statuses[] = {"pass", "warn", "fail"};
    static const char* const words[] = {"OK", "WARN", "FAIL"};
    const auto v = static_cast<std::size_t>(f.verdict);
    std::string line = f.verdict == Verdict::ok ? "OK" : fmt::format("{} ({})", words[v], f.reason);
    const console::Format* colours[] = {&console::FmtOk, &console::FmtWarn, &console::FmtFail};
    console::printLine(*colours[v], line);
    out_.push_back(TestResult{std::move(name), statuses[v], std::move(line), std::move(cloud),
                              report::millisSince(t0_), std::move(f.details)});
  }

 private:
  std::vector<TestResult>& out_;
  std::chrono::steady_clock::time_point t0_;
};

}  // namespace

Outcome runTests(Answers a, const Checks& checks) {
  const deployment::Endpoints& ep = endpointsFor(*a.sensor);
  std::uint16_t port = endpointPortFor(*a.sensor);
  Outcome out;
  Recorder rec(out.results);

  if (*a.network == NetworkDHCP) {
    printHeader("DHCP");
    rec.start();
    auto dns = checks.dhcp();
    a.dnsServer = dns ? *dns : "";
    Status st = dns ? Status::success() : Status(dns.error());
    rec.done("DHCP", st);
    printResult(st);
  }

  printHeader("DNS");
  if (a.dnsServer.empty()) {
    static const std::string skip = "Skipping (No DNS server available)";
    console::printLine(console::FmtFail, skip);
    rec.skipped("DNS", skip);
  } else {
    rec.start();
    std::string cloud = "GCP";
    LOG_INFO("Resolving GCP endpoint host");
    Status st = checks.dns(a.dnsServer, ep.gcpHost, ep.gcpIPs);
    if (!st.ok()) {
      LOG_INFO("{}", st.error().text());
      console::printLine(console::FmtWarn, "WARNING (GCP host resolution error)");
      printHeader("AWS DNS");
      LOG_INFO("Resolving AWS endpoint host");
      cloud = "AWS";
      st = checks.dns(a.dnsServer, ep.awsHost, ep.awsIPs);
    }
    rec.done("DNS", st, cloud);
    printResult(st);
  }

  if (!a.ntpServer.empty()) {
    printHeader("NTP");
    rec.start();
    Status st = checks.ntp(a.ntpServer);
    rec.done("NTP", st);
    printResult(st);
  }

  printHeader("endpoints");
  rec.start();
  std::string cloud = "GCP";
  LOG_INFO("Testing GCP endpoint IP");
  Status st = checks.endpoints(ep.gcpIPs, port);
  if (!st.ok()) {
    LOG_INFO("{}", st.error().text());
    console::printLine(console::FmtWarn, "WARNING (GCP endpoint connect error)");
    printHeader("AWS endpoints");
    LOG_INFO("Testing AWS endpoint IPs");
    cloud = "AWS";
    st = checks.endpoints(ep.awsIPs, port);
  }
  rec.done("endpoints", st, cloud);
  printResult(st);

  if (!a.remoteMgrHost.empty()) {
    printHeader("remote mgr");
    rec.start();
    Status mgr = checks.remoteMgr(a.remoteMgrHost, a.remoteMgrPort);
    rec.done("remote mgr", mgr);
    printResult(mgr);
  }

  if (checks.address) {
    printHeader("address");
    if (*a.network == NetworkDHCP) {
      static const std::string na = "Not applicable (the DHCP server hands out free addresses)";
      console::print(na + "\n");
      rec.skipped("address", na, "not_applicable");
    } else {
      rec.start();
      rec.found("address", checks.address());
    }
  }
  if (checks.dhcpServers && *a.network == NetworkDHCP) {
    printHeader("DHCP servers");
    rec.start();
    rec.found("DHCP servers", checks.dhcpServers());
  }
  if (checks.tls) {
    printHeader("TLS");
    if (*a.sensor == SensorTamsel) {
      static const std::string na = "Not applicable (Tamsel endpoints on port 8278)";
      console::print(na + "\n");
      rec.skipped("TLS", na, "not_applicable");
    } else {
      // The addresses the endpoint line ended with: GCP's, or AWS's after a
      // GCP failure.
      const bool gcp = cloud == "GCP";
      rec.start();
      rec.found("TLS", checks.tls(gcp ? ep.gcpHost : ep.awsHost, gcp ? ep.gcpIPs : ep.awsIPs, port),
                cloud);
    }
  }

  console::print("\nAll tests complete.\n");
  out.answers = std::move(a);
  return out;
}

Result<const Option*> promptOption(const std::vector<const Option*>& opts, const std::string& msg) {
  std::vector<std::string> names;
  names.reserve(opts.size());
  for (const Option* o : opts) names.emplace_back(o->Name);
  for (;;) {
    std::string answer;
    Status st = console::Select(msg, names, answer);
    if (!st.ok()) return st.error();
    if (const Option* o = optionNamed(opts, answer)) {
      console::print("\n");
      return o;
    }
  }
}

void showInstructions(const Option& netOpt, bool waitForKey) {
  console::printLine(console::FmtInstr,
                     "» Connect your laptop to the same switch that the sensor will be connected "
                     "to.\n» Try to use the same cable you will use to connect the sensor to the "
                     "switch.");
  if (netOpt == NetworkStatic) {
    console::printLine(console::FmtInstr,
                       "» Set your laptop to the same static IP that will be assigned to the "
                       "sensor.\n  To avoid IP conflicts, ensure that the sensor is disconnected.");
  }
  if (!waitForKey) {
    console::print("\n");
    return;
  }
  console::printLine(console::FmtInstr, "\nHit enter to run the test or Ctrl+C to quit.");
  waitForEnter();
}

void printHeader(const std::string& test) {
  console::print(fmt::format("{:<21}", fmt::format("Testing {}...", test)));
}

std::string resultText(const Status& err) {
  return err.ok() ? "OK" : fmt::format("FAIL ({})", err.error().text());
}

void printResult(const Status& err) {
  console::printLine(err.ok() ? console::FmtOk : console::FmtFail, resultText(err));
}

}  // namespace sitekit::sitetest
