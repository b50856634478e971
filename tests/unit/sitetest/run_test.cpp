#include "sitetest/run.h"

#include <gtest/gtest.h>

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

std::string run(const Answers& a, FakeChecks& f, Outcome* outcome = nullptr) {
  console::setColours(false);
  testing::StdoutCapture cap;
  Outcome o = runTests(a, f.checks());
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
    Answers answers;
    bool gcpEpFails;
    Finding servers, tls;
    std::string lines;                  // after the DHCP line and the standard ones
    std::string lastCall;               // the TLS check's arguments
    std::vector<std::string> statuses;  // of the deep results, in order
  };
  const Answers xovisDhcp{&SensorXovis, &NetworkDHCP, "", "10.1.0.123", "10.1.0.9", 443};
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
    Outcome o;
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
  Outcome o;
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

TEST(Sequence, ResultLinesInTheirColours) {
  console::setColours(true);
  testing::StdoutCapture cap;
  printHeader("remote mgr");
  printResult(Status::success());
  printResult(Error("x"));
  console::setColours(false);
  EXPECT_EQ(cap.text(),
            "Testing remote mgr...\x1b[32mOK\n\x1b[0m\x1b[31;1mFAIL (x)\n\x1b[0m");
}

TEST(Options, MatchedByExactNameOnly) {
  EXPECT_EQ(optionNamed(networkTypes, "Static IP"), &NetworkStatic);
  EXPECT_EQ(optionNamed(networkTypes, "static ip"), nullptr);
  EXPECT_EQ(optionNamed(sensorTypes, "Xovis "), nullptr);
  EXPECT_EQ(optionNamed(sensorTypes, "Brickstream"), &SensorBrickstream);
  EXPECT_FALSE(SensorXovis == SensorTamsel);
}

TEST(Scripted, AnswersGoThroughThePromptsValidators) {
  struct Case {
    Scripted s;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"010.23.0.1", "ntp.example.net", "203.0.113.51", true}, ""},
      {{std::nullopt, "203.0.113.123", "", false}, ""},  // empty: the prompt's default
      {{"10.23.0", std::nullopt, std::nullopt, false}, "--dns-server \"10.23.0\": Invalid IP address"},
      {{"fe80::1%eth0", std::nullopt, std::nullopt, false},
       "--dns-server \"fe80::1%eth0\": Invalid IP address"},
      {{std::nullopt, "ntp_server", std::nullopt, false},
       "--ntp-server \"ntp_server\": Invalid hostname or IP"},
      {{std::nullopt, "", std::nullopt, false}, "--ntp-server \"\": Invalid hostname or IP"},
      {{std::nullopt, std::nullopt, "mgr.example.net", false},
       "--remote-mgr \"mgr.example.net\": Invalid IP address"},
      {{"1.2.3.4", std::nullopt, "\x1b[2J", false}, "--remote-mgr \"\\x1b[2J\": Invalid IP address"},
  };
  for (const auto& c : cases) {
    Status st = checkScripted(c.s);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
  }
}

TEST(Scripted, WithoutATerminalTheFirstOpenQuestionNamesItsFlag) {
  Scripted none;
  Scripted dns{"10.23.0.1", std::nullopt, std::nullopt, true};
  Scripted ntp{"10.23.0.1", "ntp.example.net", std::nullopt, true};
  Scripted all{"10.23.0.1", "ntp.example.net", "", true};
  struct Case {
    const Option* sensor;
    const Option* network;
    const Scripted* s;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, &NetworkStatic, &all,
       "no terminal to ask \"Select sensor type\": give --tamsel, --xovis or --brickstream"},
      {&SensorXovis, nullptr, &all, "no terminal to ask \"Select network type\": give --dhcp or --static"},
      {&SensorTamsel, &NetworkStatic, &none, "no terminal to ask \"DNS server IP\": give --dns-server"},
      {&SensorTamsel, &NetworkStatic, &dns, ""},
      {&SensorTamsel, &NetworkDHCP, &none, ""},  // the DHCP test learns the DNS server
      {&SensorXovis, &NetworkDHCP, &none, "no terminal to ask \"NTP server\": give --ntp-server"},
      {&SensorBrickstream, &NetworkStatic, &ntp,
       "no terminal to ask \"Remote manager IP\": give --remote-mgr (\"\" for the default)"},
      {&SensorBrickstream, &NetworkStatic, &all, ""},
  };
  for (const auto& c : cases) {
    Status st = unansweredQuestion(c.sensor, c.network, *c.s);
    EXPECT_EQ(st ? std::string() : st.error().text(), c.error);
  }
}

TEST(Scripted, AllPassedOnlyWhenEveryCheckPassed) {
  Outcome o;
  EXPECT_TRUE(o.allPassed());
  o.results = {{"DHCP", "pass", "OK", "", 1}, {"DNS", "pass", "OK", "GCP", 1}};
  EXPECT_TRUE(o.allPassed());
  o.results.push_back({"DHCP servers", "warn", "WARN (...)", "", 1});
  o.results.push_back({"TLS", "not_applicable", "Not applicable (...)", "", 0});
  EXPECT_TRUE(o.allPassed()) << "a warning alone leaves the verdict to the others";
  o.results.push_back({"NTP", "skipped", "Skipping (No DNS server available)", "", 0});
  EXPECT_FALSE(o.allPassed());
  o.results.back().status = "fail";
  EXPECT_FALSE(o.allPassed());
}

}  // namespace
}  // namespace sitekit::sitetest
