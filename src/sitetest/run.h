#pragma once
// The test operation: ask what is still unknown, tell the installer how to
// connect, then run the checks one after another, one result line each.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "report/options.h"
#include "sitetest/deployment.h"
#include "sitetest/finding.h"
#include "sitetest/options.h"

namespace sitekit::sitetest {

inline constexpr std::uint16_t tamselEndpointPort = 8278;
inline constexpr std::uint16_t xovisBSEndpointPort = 443;
inline constexpr std::uint16_t defaultXovisRemoteMgrPort = 443;
inline constexpr std::uint16_t defaultBSRemoteMgrPort = 2375;

struct Outcome;

// Answers given on the command line instead of at the prompts.
struct Scripted {
  std::optional<std::string> dnsServer;  // --dns-server (static network)
  std::optional<std::string> ntpServer;  // --ntp-server
  std::optional<std::string> remoteMgr;  // --remote-mgr; empty: the prompt's empty answer
  bool yes = false;                      // --yes: no "Hit enter" wait
  bool deep = false;                     // --deep: the DHCP-servers and TLS checks too (no answer)
  // Any of the flags above was given (the scripted mode).
  bool any() const { return dnsServer || ntpServer || remoteMgr || yes; }
};

// Checks each given answer with its question's validator; the error names
// the flag, the value and the validator's message.
Status checkScripted(const Scripted& s);
// With the options and answers given, the first question the sequence would
// still have to ask, as an error naming the flags that answer it; success
// when nothing is left to ask.
Status unansweredQuestion(const Option* sensOpt, const Option* netOpt, const Scripted& s);

// Runs the whole sequence; an absent option (nullptr) is asked for, and so
// is every answer that script does not give. With opts.format json, a
// document of the answers and results follows. The outcome, or nothing when
// a question was abandoned.
std::optional<Outcome> Run(const Option* sensOpt, const Option* netOpt,
                           const report::Options& opts = {}, const Scripted& script = {});

// What the questions settled.
struct Answers {
  const Option* sensor = nullptr;
  const Option* network = nullptr;
  std::string dnsServer;      // static network: typed in; DHCP: learnt by the DHCP test
  std::string ntpServer;      // empty: no NTP test
  std::string remoteMgrHost;  // empty: no remote-manager test
  std::uint16_t remoteMgrPort = 0;
};

// The checks the sequence runs (the real ones by default; tests swap them).
struct Checks {
  std::function<Result<std::string>()> dhcp;
  std::function<Status(const std::string&, const std::string&, const std::vector<std::string>&)> dns;
  std::function<Status(const std::string&)> ntp;
  std::function<Status(const std::vector<std::string>&, std::uint16_t)> endpoints;
  std::function<Status(const std::string&, std::uint16_t)> remoteMgr;
  // Run only when set (--deep): every DHCP server that answers, and TLS to
  // the endpoint host's addresses on the endpoint port.
  std::function<Finding()> dhcpServers;
  std::function<Finding(const std::string&, const std::vector<std::string>&, std::uint16_t)> tls;
  // Run only when set (--deep), on a static network: the laptop's address.
  std::function<Finding()> address;
};
// The real checks; with deep, the two deep ones too.
Checks realChecks(bool deep = false);

// The endpoint tables of the sensor's family and their port.
const deployment::Endpoints& endpointsFor(const Option& sensor);
std::uint16_t endpointPortFor(const Option& sensor);

// One check as it ended.
struct TestResult {
  std::string name;     // the label of its line: "DHCP", "DNS", "NTP", "endpoints", "remote mgr",
                        // "DHCP servers", "TLS"
  std::string status;   // "pass", "fail", "skipped"; "warn" and "not_applicable" (deep checks)
  std::string message;  // what its line ends in: "OK", "FAIL (...)", "WARN (...)", "Skipping (...)"
  std::string cloud;    // "GCP" or "AWS" for the DNS, endpoint and TLS checks, else empty
  std::int64_t durationMs = 0;
  std::vector<Detail> details{};  // per server or address (deep checks)
};

// The answers (with the DNS server that the DHCP check learnt) and every
// check's result, in order.
struct Outcome {
  Answers answers;
  std::vector<TestResult> results;
  // No check failed or was skipped (a warning or a check that does not
  // apply counts as passed).
  bool allPassed() const;
};

// Runs the checks that the answers select, in order, printing their lines
// and the closing "All tests complete.".
Outcome runTests(Answers a, const Checks& checks);

// Asks to choose one of opts; the option, or the prompt's error.
Result<const Option*> promptOption(const std::vector<const Option*>& opts, const std::string& msg);
// Prints the connection instructions and, with waitForKey, waits for the
// Enter key.
void showInstructions(const Option& netOpt, bool waitForKey = true);
// "Testing <label>..." padded to 21 columns, no line end.
void printHeader(const std::string& test);
// "OK" or "FAIL (<error>)".
std::string resultText(const Status& err);
// resultText in its colour, ending the line.
void printResult(const Status& err);

}  // namespace sitekit::sitetest
