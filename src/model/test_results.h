#pragma once
// The record of a network test: the types chosen, what the questions
// settled and each check's result. The test sequence fills it; the reports
// write it.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitekit::model {

// A choice offered to the user: the text shown and the name of the matching
// command-line flag (without "--"). Options are told apart by identity.
struct Option {
  std::string_view Name;
  std::string_view Opt;
  bool operator==(const Option& o) const { return this == &o; }
};

// What the questions settled.
struct TestAnswers {
  const Option* sensor = nullptr;
  const Option* network = nullptr;
  std::string dnsServer;      // static network: typed in; DHCP: learnt by the DHCP test
  std::string ntpServer;      // empty: no NTP test
  std::string remoteMgrHost;  // empty: no remote-manager test
  std::uint16_t remoteMgrPort = 0;
};

// Named values about one server or address, in the order they are shown.
using TestDetail = std::vector<std::pair<std::string, std::string>>;

// One check as it ended.
struct TestResult {
  std::string name;     // the label of its line: "DHCP", "DNS", "NTP", "endpoints", "remote mgr",
                        // "DHCP servers", "TLS"
  std::string status;   // "pass", "fail", "skipped"; "warn" and "not_applicable" (deep checks)
  std::string message;  // what its line ends in: "OK", "FAIL (...)", "WARN (...)", "Skipping (...)"
  std::string cloud;    // "GCP" or "AWS" for the DNS, endpoint and TLS checks, else empty
  std::int64_t durationMs = 0;
  std::vector<TestDetail> details{};  // per server or address (deep checks)
};

// The answers (with the DNS server that the DHCP check learnt) and every
// check's result, in order.
struct TestOutcome {
  TestAnswers answers;
  std::vector<TestResult> results;
  // No check failed or was skipped (a warning or a check that does not
  // apply counts as passed).
  bool allPassed() const;
};

}  // namespace sitekit::model
