// The test's questions answered on the command line: the prompts'
// validators, and which question a run without a terminal would still ask.
#include "sitetest/questions.h"

#include <gtest/gtest.h>

#include "sitetest/options.h"

namespace sitekit::sitetest {
namespace {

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
      {{"10.23.0", std::nullopt, std::nullopt, false},
       "--dns-server \"10.23.0\": Invalid IP address"},
      {{"fe80::1%eth0", std::nullopt, std::nullopt, false},
       "--dns-server \"fe80::1%eth0\": Invalid IP address"},
      {{std::nullopt, "ntp_server", std::nullopt, false},
       "--ntp-server \"ntp_server\": Invalid hostname or IP"},
      {{std::nullopt, "", std::nullopt, false}, "--ntp-server \"\": Invalid hostname or IP"},
      {{std::nullopt, std::nullopt, "mgr.example.net", false},
       "--remote-mgr \"mgr.example.net\": Invalid IP address"},
      {{"1.2.3.4", std::nullopt, "\x1b[2J", false},
       "--remote-mgr \"\\x1b[2J\": Invalid IP address"},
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
    const model::Option* sensor;
    const model::Option* network;
    const Scripted* s;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, &NetworkStatic, &all,
       "no terminal to ask \"Select sensor type\": give --tamsel, --xovis or --brickstream"},
      {&SensorXovis, nullptr, &all,
       "no terminal to ask \"Select network type\": give --dhcp or --static"},
      {&SensorTamsel, &NetworkStatic, &none,
       "no terminal to ask \"DNS server IP\": give --dns-server"},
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

}  // namespace
}  // namespace sitekit::sitetest
