#include "sitetest/sequence.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/elapsed.h"
#include "console/output.h"
#include "sitetest/address_check.h"
#include "sitetest/dhcp.h"
#include "sitetest/dhcp_servers.h"
#include "sitetest/dns.h"
#include "sitetest/endpoints.h"
#include "sitetest/ntp.h"
#include "sitetest/remote_mgr.h"
#include "sitetest/tls.h"

namespace sitekit::sitetest {
namespace {

// How a verdict shows: its status in the result, the word its line begins
// with, and the line's colour (none: plain).
struct Look {
  const char* status;
  const char* word;
  const console::Format* colour;
};
const Look looks[] = {
    {"pass", "OK", &console::FmtOk},
    {"warn", "WARN", &console::FmtWarn},
    {"fail", "FAIL", &console::FmtFail},
    {"skipped", "Skipping", &console::FmtFail},
    {"not_applicable", "Not applicable", nullptr},
};

}  // namespace

Checks realChecks(bool deep) {
  Checks c{testDHCP, testDNS, testNTP, testEndpoints, testRemoteMgr, {}, {}, {}};
  if (deep) {
    c.dhcpServers = surveyDHCPServers;
    c.tls = testTLS;
    c.address = checkAddress;
  }
  return c;
}

std::optional<model::TestResult> runStep(const Step& step, Progress& p) {
  if (!step.runs(p)) return std::nullopt;
  printHeader(step.label);
  const auto t0 = std::chrono::steady_clock::now();
  Finding f = step.check(p);
  // A check that was skipped or does not apply asked nothing.
  const bool asked = f.verdict != Verdict::skipped && f.verdict != Verdict::notApplicable;
  const std::int64_t ms = asked ? millisSince(t0) : 0;
  const Look& look = looks[static_cast<std::size_t>(f.verdict)];
  std::string line = f.verdict == Verdict::ok ? "OK" : fmt::format("{} ({})", look.word, f.reason);
  if (look.colour != nullptr) {
    console::printLine(*look.colour, line);
  } else {
    console::print(line + "\n");
  }
  return model::TestResult{std::string(step.label), look.status, std::move(line),
                           std::move(f.cloud),      ms,          std::move(f.details)};
}

void printHeader(std::string_view label) {
  console::print(fmt::format("{:<21}", fmt::format("Testing {}...", label)));
}

}  // namespace sitekit::sitetest
