#include "app/test.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "console/output.h"
#include "console/privileges.h"
#include "console/relaunch.h"
#include "report/test_report.h"
#include "sitetest/address_check.h"
#include "sitetest/dhcp_socket.h"
#include "sitetest/options.h"
#include "sitetest/steps.h"

namespace sitekit::app {

model::TestOutcome runChecks(model::TestAnswers answers, const sitetest::Checks& checks) {
  // The checks in the order they run, each with one line and one result
  // when the answers (and --deep) call for it.
  const sitetest::Step sequence[] = {
      sitetest::dhcpStep,         // DHCP network: learns the DNS server
      sitetest::dnsStep,          // GCP's endpoint host, then AWS's
      sitetest::ntpStep,          // an NTP server given
      sitetest::endpointsStep,    // GCP's endpoints, then AWS's
      sitetest::remoteMgrStep,    // a remote manager given
      sitetest::addressStep,      // --deep: the laptop's static address free
      sitetest::dhcpServersStep,  // --deep on a DHCP network
      sitetest::tlsStep,          // --deep
  };
  sitetest::Progress progress{std::move(answers), checks};
  model::TestOutcome outcome;
  for (const sitetest::Step& step : sequence) {
    if (auto result = sitetest::runStep(step, progress)) {
      outcome.results.push_back(std::move(*result));
    }
  }
  console::print("\nAll tests complete.\n");
  outcome.answers = std::move(progress.answers);
  return outcome;
}

std::optional<model::TestOutcome> runTest(const TestOptions& opts) {
  const auto started = std::chrono::system_clock::now();
  auto abandoned = [](const Error& e) {
    LOG_ERROR("{}", e.text());
    return std::nullopt;
  };
  auto types = sitetest::askTypes(opts.sensor, opts.network);
  if (!types) return abandoned(types.error());
  if (*types->network == sitetest::NetworkDHCP) {
    console::RelaunchAsRoot("The DHCP test requires root",
                            {"test", fmt::format("--{}", types->sensor->Opt),
                             fmt::format("--{}", types->network->Opt)});
    // Port 68 is all that root rights serve for: its socket is opened now.
    sitetest::DHCPSocket::OpenEarly(opts.script.deep);
  }
  if (*types->network == sitetest::NetworkStatic && opts.script.deep) {
    console::RelaunchAsRoot("The address test requires root",
                            {"test", fmt::format("--{}", types->sensor->Opt), "--static"});
    sitetest::openAddressCheckEarly();  // its ARP endpoint needs root rights
  }
  // Nothing from here on, questions and checks alike, runs with root rights.
  console::GiveUpRoot();
  auto answers = sitetest::askServers(std::move(*types), opts.script);
  if (!answers) return abandoned(answers.error());
  sitetest::showInstructions(*answers->network, !opts.script.yes);

  model::TestOutcome outcome =
      runChecks(std::move(*answers), sitetest::realChecks(opts.script.deep));
  if (opts.report.format == report::Format::json) {
    console::printReport(report::testJson(outcome, started));
  }
  return outcome;
}

}  // namespace sitekit::app
