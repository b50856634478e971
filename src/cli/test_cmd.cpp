// The test command, whose flags may settle the sensor and network type in
// advance, and the operation menu of the bare root command.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/discover.h"
#include "app/test.h"
#include "cli/command.h"
#include "console/output.h"
#include "console/prompt.h"
#include "console/relaunch.h"
#include "sitetest/options.h"
#include "sitetest/questions.h"

namespace sitekit::cli {
namespace {

using model::Option;

struct TestFlags {
  bool tamsel = false;
  bool xovis = false;
  bool brickstream = false;
  bool dhcp = false;
  bool isStatic = false;
};

// The options the flags settle; an error for conflicting flags (the sensor
// check comes first).
Result<std::pair<const Option*, const Option*>> optionsFromFlags(const TestFlags& f) {
  using namespace sitetest;
  if (int(f.tamsel) + int(f.xovis) + int(f.brickstream) > 1) {
    return makeError("Specify exactly one of {}, {} or {}", SensorTamsel.Opt, SensorXovis.Opt,
                     SensorBrickstream.Opt);
  }
  const Option* sensor = f.tamsel        ? &SensorTamsel
                         : f.xovis       ? &SensorXovis
                         : f.brickstream ? &SensorBrickstream
                                         : nullptr;
  if (f.dhcp && f.isStatic) {
    return makeError("Specify either {} or {}, not both", NetworkDHCP.Opt, NetworkStatic.Opt);
  }
  const Option* network = f.dhcp ? &NetworkDHCP : f.isStatic ? &NetworkStatic : nullptr;
  return std::pair{sensor, network};
}

}  // namespace

void addTestCommand(CLI::App& root, report::Options& opts) {
  Command& cmd = addCommand(root, "test", "Tests the network configuration",
                            "Tests that the network is configured correctly for sensors.");
  static TestFlags flags;
  // The command's own flags are listed in this order, before help.
  cmd.app->set_help_flag();
  auto flag = [&](const Option& o, bool& value, const char* help) {
    cmd.app->add_flag(fmt::format("--{}", o.Opt), value, help);
  };
  flag(sitetest::SensorTamsel, flags.tamsel, "tests the network for Tamsel sensors and Store appliances");
  flag(sitetest::SensorXovis, flags.xovis, "tests the network for Xovis sensors");
  flag(sitetest::SensorBrickstream, flags.brickstream, "tests the network for Brickstream sensors");
  flag(sitetest::NetworkDHCP, flags.dhcp, "tests a DHCP network");
  flag(sitetest::NetworkStatic, flags.isStatic, "tests a Static IP network");
  static sitetest::Scripted script;
  auto answer = [&](const char* name, std::optional<std::string>& value, const char* text,
                    const char* help) {
    cmd.app
        ->add_option_function<std::string>(
            name, [&value](const std::string& v) { value = v; }, help)
        ->option_text(text);
  };
  answer("--dns-server", script.dnsServer, "IP", "answers \"DNS server IP\" (static network)");
  answer("--ntp-server", script.ntpServer, "HOST|IP", "answers \"NTP server\" (Xovis, Brickstream)");
  answer("--remote-mgr", script.remoteMgr, "IP",
         "answers \"Remote manager IP\" (Xovis, Brickstream; \"\" for the default)");
  cmd.app->add_flag("--yes", script.yes,
                    "runs without waiting for Enter; exit status 3 when a test fails");
  cmd.app->add_flag("--deep", script.deep,
                    "also checks for a second DHCP server, for TLS interception and, on a static "
                    "network, whether the laptop's address is taken (ARP probes)");
  addFormatOption(*cmd.app, opts, {{"text", report::Format::text}, {"json", report::Format::json}});
  cmd.app->set_help_flag("-h,--help", "Print this help message and exit");
  cmd.action = [&opts]() -> Result<int> {
    auto chosen = optionsFromFlags(flags);
    if (!chosen) return chosen.error();
    if (script.any()) {
      console::keepRelaunchStatus(true);
      // Scripted: every refusal comes before anything runs, and nothing
      // waits for a terminal that isn't there.
      if (Status st = sitetest::checkScripted(script); !st) return refuse(st.error().text());
      if (::isatty(STDIN_FILENO) != 1) {
        Status st = sitetest::unansweredQuestion(chosen->first, chosen->second, script);
        if (!st) return refuse(st.error().text());
      }
    }
    auto outcome = app::runTest({chosen->first, chosen->second, opts, script});
    if (!script.yes || !outcome) return exitSuccess;
    return outcome->allPassed() ? exitSuccess : exitMismatch;
  };
}

void runMenu() {
  static const std::string testNetwork = "Test network";
  static const std::string discoverDevices = "Discover devices";
  std::string answer;
  // An abandoned menu ends the program quietly.
  (void)console::Select("Select operation", {testNetwork, discoverDevices}, answer);
  console::print("\n");
  if (answer == testNetwork) {
    app::runTest({});
  } else if (answer == discoverDevices) {
    (void)app::runDiscover({});
  }
}

}  // namespace sitekit::cli
