// The test command's sequence over fake checks: which checks run for which
// answers, in what order, with what arguments, and the lines they print.
#include "app/test.h"

#include <gtest/gtest.h>

#include "sitetest/deployment.h"
#include "sitetest/options.h"
#include "support/capture.h"

namespace sitekit::sitetest {
namespace {

// Whether the host name or the addresses are the GCP ones of a deployment
// this build compiles in (whatever an operator set them to).
bool isGcp(const std::string& host) {
  return host == deployment::tamsel.gcpHost || host == deployment::xovisBS.gcpHost;
}
bool isGcp(const std::vector<std::string>& ips) {
  return ips == deployment::tamsel.gcpIPs || ips == deployment::xovisBS.gcpIPs;
}

// Fake checks that record their calls and fail where told.
struct FakeChecks {
  std::vector<std::string> calls;
  bool dhcpFails = false, gcpDnsFails = false, awsDnsFails = false;
  bool gcpEpFails = false, awsEpFails = false;
  bool deep = false;  // the deep checks are set, with these findings
  Finding servers, tls, address;

  Checks checks() {
    Checks c;
    c.dhcp = [this]() -> Result<std::string> {
      calls.push_back("dhcp");
      if (dhcpFails) return Error("DHCP server did not respond");
      return std::string("10.1.0.1");
    };
    c.dns = [this](const std::string& server, const std::string& host,
                   const std::vector<std::string>& ips) -> Status {
      calls.push_back(fmt::format("dns {} {} {}", server, host, ips.size()));
      bool gcp = isGcp(host);
      if (gcp ? gcpDnsFails : awsDnsFails) return Error("DNS server returned no IPs for '" + host + "'");
      return {};
    };
    c.ntp = [this](const std::string& s) -> Status {
      calls.push_back("ntp " + s);
      return {};
    };
    c.endpoints = [this](const std::vector<std::string>& ips, std::uint16_t port) -> Status {
      calls.push_back(fmt::format("endpoints {} {}", ips.size(), port));
      bool gcp = isGcp(ips);
      if (gcp ? gcpEpFails : awsEpFails) return Error("error connecting to endpoint " + ips.front());
      return {};
    };
    c.remoteMgr = [this](const std::string& h, std::uint16_t port) -> Status {
      calls.push_back(fmt::format("mgr {} {}", h, port));
      return {};
    };
    if (deep) {
      c.dhcpServers = [this]() {
        calls.push_back("dhcp servers");
        return servers;
      };
      c.tls = [this](const std::string& host, const std::vector<std::string>& ips,
                     std::uint16_t port) {
        calls.push_back(fmt::format("tls {} {} {}", host, ips.size(), port));
        return tls;
      };
      c.address = [this]() {
        calls.push_back("address");
        return address;
      };
    }
    return c;
  }
};

std::string run(const model::TestAnswers& a, FakeChecks& f, model::TestOutcome* outcome = nullptr) {
  console::setColours(false);
  testing::StdoutCapture cap;
  model::TestOutcome o = app::runChecks(a, f.checks());
  if (outcome != nullptr) *outcome = std::move(o);
  return cap.text();
}

TEST(Sequence, XovisOnDhcpAllHealthy) {
  FakeChecks f;
  std::string out = run({&SensorXovis, &NetworkDHCP, "", "ntp.example.net", "10.1.0.9", 443}, f);
  EXPECT_EQ(out,
            "Testing DHCP...      OK\n"
            "Testing DNS...       OK\n"
            "Testing NTP...       OK\n"
            "Testing endpoints... OK\n"
            "Testing remote mgr...OK\n"
            "\nAll tests complete.\n");
  const auto& ep = deployment::xovisBS;
  const std::string n = std::to_string(ep.gcpIPs.size());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"dhcp", "dns 10.1.0.1 " + ep.gcpHost + " " + n,
                                               "ntp ntp.example.net", "endpoints " + n + " 443",
                                               "mgr 10.1.0.9 443"}));
}

TEST(Sequence, TamselStaticHasNoNtpOrManagerAndUsesPort8278) {
  FakeChecks f;
  std::string out = run({&SensorTamsel, &NetworkStatic, "10.1.0.53", "", "", 0}, f);
  EXPECT_EQ(out, "Testing DNS...       OK\nTesting endpoints... OK\n\nAll tests complete.\n");
  const auto& ep = deployment::tamsel;
  const std::string n = std::to_string(ep.gcpIPs.size());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"dns 10.1.0.53 " + ep.gcpHost + " " + n,
                                               "endpoints " + n + " 8278"}));
}

TEST(Sequence, GcpFailuresFallBackToAws) {
  FakeChecks f;
  f.gcpDnsFails = f.gcpEpFails = true;
  std::string out = run({&SensorBrickstream, &NetworkStatic, "10.1.0.53", "", "", 0}, f);
  EXPECT_EQ(out,
            "Testing DNS...       WARNING (GCP host resolution error)\n"
            "Testing AWS DNS...   OK\n"
            "Testing endpoints... WARNING (GCP endpoint connect error)\n"
            "Testing AWS endpoints...OK\n"
            "\nAll tests complete.\n");

  FakeChecks both;
  both.gcpDnsFails = both.awsDnsFails = both.gcpEpFails = both.awsEpFails = true;
  out = run({&SensorBrickstream, &NetworkStatic, "10.1.0.53", "", "", 0}, both);
  const auto& ep = deployment::xovisBS;
  EXPECT_NE(out.find("Testing AWS DNS...   FAIL (DNS server returned no IPs for '" + ep.awsHost +
                     "')\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Testing AWS endpoints...FAIL (error connecting to endpoint " +
                     ep.awsIPs.front() + ")\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nAll tests complete.\n"), std::string::npos);
}

TEST(Sequence, FailedDhcpSkipsDnsAndTheRestStillRuns) {
  FakeChecks f;
  f.dhcpFails = true;
  std::string out =
      run({&SensorBrickstream, &NetworkDHCP, "", "10.1.0.123", "203.0.113.50", 2375}, f);
  EXPECT_EQ(out,
            "Testing DHCP...      FAIL (DHCP server did not respond)\n"
            "Testing DNS...       Skipping (No DNS server available)\n"
            "Testing NTP...       OK\n"
            "Testing endpoints... OK\n"
            "Testing remote mgr...OK\n"
            "\nAll tests complete.\n");
  EXPECT_EQ(f.calls.back(), "mgr 203.0.113.50 2375");
}

TEST(Sequence, DeepChecksFollowTheStandardOnes) {
  const auto& ep = deployment::xovisBS;
  const std::string gcpN = std::to_string(ep.gcpIPs.size());
  const std::string awsN = std::to_string(ep.awsIPs.size());
  struct Case {
    const char* what;
    model::TestAnswers answers;
    bool gcpEpFails;
    Finding servers, tls;
    std::string lines;                  // after the DHCP line and the standard ones
    std::string lastCall;               // the TLS check's arguments
    std::vector<std::string> statuses;  // of the deep results, in order
  };
  const model::TestAnswers xovisDhcp{&SensorXovis, &NetworkDHCP, "", "10.1.0.123", "10.1.0.9", 443};
  const Case cases[] = {
      {"healthy",
       xovisDhcp,
       false,
       {},
       {},
       "Testing DHCP servers...OK\nTesting TLS...       OK\n",
       "tls " + ep.gcpHost + " " + gcpN + " 443",
       {"pass", "pass"}},
      {"a second server and an interceptor",
       xovisDhcp,
       false,
       {Verdict::warn, "2 DHCP servers answered: a offered b, c offered d", {}},
       {Verdict::fail, "certificate issued by \"X\" is not trusted: TLS is intercepted", {}},
       "Testing DHCP servers...WARN (2 DHCP servers answered: a offered b, c offered d)\n"
       "Testing TLS...       FAIL (certificate issued by \"X\" is not trusted: TLS is "
       "intercepted)\n",
       "tls " + ep.gcpHost + " " + gcpN + " 443",
       {"warn", "fail"}},
      {"TLS follows the endpoint line to AWS",
       xovisDhcp,
       true,
       {},
       {},
       "Testing DHCP servers...OK\nTesting TLS...       OK\n",
       "tls " + ep.awsHost + " " + awsN + " 443",
       {"pass", "pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeChecks f;
    f.deep = true;
    f.gcpEpFails = c.gcpEpFails;
    f.servers = c.servers;
    f.tls = c.tls;
    model::TestOutcome o;
    std::string out = run(c.answers, f, &o);
    std::string endpoints = c.gcpEpFails
                                ? "Testing endpoints... WARNING (GCP endpoint connect error)\n"
                                  "Testing AWS endpoints...OK\n"
                                : "Testing endpoints... OK\n";
    EXPECT_EQ(out, "Testing DHCP...      OK\nTesting DNS...       OK\nTesting NTP...       OK\n" +
                       endpoints + "Testing remote mgr...OK\n" +
                       "Testing address...   Not applicable (the DHCP server hands out free "
                       "addresses)\n" +
                       c.lines + "\nAll tests complete.\n");
    EXPECT_EQ(f.calls.back(), c.lastCall);
    ASSERT_EQ(o.results.size(), 8u);
    EXPECT_EQ(o.results[5].status, "not_applicable");
    EXPECT_EQ(o.results[6].status, c.statuses[0]);
    EXPECT_EQ(o.results[7].status, c.statuses[1]);
    EXPECT_EQ(o.results[7].cloud, c.gcpEpFails ? "AWS" : "GCP");
  }
}

TEST(Sequence, DeepOnStaticOrTamselLeavesOutWhatDoesNotApply) {
  FakeChecks f;
  f.deep = true;
  model::TestOutcome o;
  std::string out = run({&SensorTamsel, &NetworkStatic, "10.1.0.53", "", "", 0}, f, &o);
  EXPECT_EQ(out,
            "Testing DNS...       OK\n"
            "Testing endpoints... OK\n"
            "Testing address...   OK\n"
            "Testing TLS...       Not applicable (Tamsel endpoints on port 8278)\n"
            "\nAll tests complete.\n");
  EXPECT_EQ(f.calls.size(), 3u) << "only the address check of the deep ones ran";
  EXPECT_EQ(o.results.back().status, "not_applicable");
  EXPECT_TRUE(o.allPassed());

  // A taken address fails the run (--yes exits 3); a silent gateway warns.
  f.address = {Verdict::fail, "10.1.0.10 is in use by 02:77:00:00:99:41 (Maker)", {}};
  out = run({&SensorTamsel, &NetworkStatic, "10.1.0.53", "", "", 0}, f, &o);
  EXPECT_NE(out.find("Testing address...   FAIL (10.1.0.10 is in use by 02:77:00:00:99:41 (Maker))\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(o.allPassed());
  f.address = {Verdict::warn, "no gateway answers", {}};
  out = run({&SensorTamsel, &NetworkStatic, "10.1.0.53", "", "", 0}, f, &o);
  EXPECT_NE(out.find("Testing address...   WARN (no gateway answers)\n"), std::string::npos) << out;
  EXPECT_TRUE(o.allPassed());
}

}  // namespace
}  // namespace sitekit::sitetest
