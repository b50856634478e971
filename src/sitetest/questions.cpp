#include "sitetest/questions.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/text.h"
#include "console/output.h"
#include "console/prompt.h"
#include "sitetest/deployment.h"
#include "sitetest/options.h"

namespace sitekit::sitetest {
namespace {

constexpr std::uint16_t defaultXovisRemoteMgrPort = 443;
constexpr std::uint16_t defaultBSRemoteMgrPort = 2375;

bool hasRemoteManager(const model::Option& sensor) {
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

// Asks to choose one of opts; the option, or the prompt's error.
Result<const model::Option*> promptOption(const std::vector<const model::Option*>& opts,
                                          const std::string& msg) {
  std::vector<std::string> names;
  names.reserve(opts.size());
  for (const model::Option* o : opts) names.emplace_back(o->Name);
  for (;;) {
    std::string answer;
    Status st = console::Select(msg, names, answer);
    if (!st.ok()) return st.error();
    if (const model::Option* o = optionNamed(opts, answer)) {
      console::print("\n");
      return o;
    }
  }
}

}  // namespace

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

Status unansweredQuestion(const model::Option* sensOpt, const model::Option* netOpt,
                          const Scripted& s) {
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

Result<model::TestAnswers> askTypes(const model::Option* sensOpt, const model::Option* netOpt) {
  model::TestAnswers a;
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
  return a;
}

Result<model::TestAnswers> askServers(model::TestAnswers a, const Scripted& script) {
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

void showInstructions(const model::Option& netOpt, bool waitForKey) {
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

}  // namespace sitekit::sitetest
