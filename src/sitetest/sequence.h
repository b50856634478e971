#pragma once
// The parts the test sequence is made of: the checks it runs with, what it
// learns as it goes, and one step of it with its line and its result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/test_results.h"
#include "sitetest/finding.h"

namespace sitekit::sitetest {

// The checks the sequence runs (the real ones by default; tests swap them).
struct Checks {
  std::function<Result<std::string>()> dhcp;
  std::function<Status(const std::string&, const std::string&, const std::vector<std::string>&)>
      dns;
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
// The real checks; with deep, the deep ones too.
Checks realChecks(bool deep = false);

// What the sequence knows as it goes: the answers (with the DNS server that
// the DHCP check learnt), the checks, and the cloud whose endpoints the
// endpoint check ended with.
struct Progress {
  model::TestAnswers answers;
  const Checks& checks;
  std::string cloud = "GCP";
};

// One check of the sequence.
struct Step {
  std::string_view label;         // its line's "Testing <label>..." and its result's name
  bool (*runs)(const Progress&);  // whether the answers and checks call for it
  Finding (*check)(Progress&);    // asks; a fallback to AWS prints its own lines
};

// Runs step when it runs for p: its header, the check, its line in the
// verdict's colour. Its result, or nothing when it does not run.
std::optional<model::TestResult> runStep(const Step& step, Progress& p);

// "Testing <label>..." padded to 21 columns, no line end.
void printHeader(std::string_view label);

}  // namespace sitekit::sitetest
