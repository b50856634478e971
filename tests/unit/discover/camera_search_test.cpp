// The readers of the camera makers' searches (SADP, Dahua's) and what the
// search sends.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "discover/dahua_engine.h"
#include "discover/sadp_engine.h"

namespace sitekit::discover {
namespace {

constexpr std::string_view kUuid = "8282F1DB-2FA6-4709-B261-3C6B6A48CA17";

// A ProbeMatch as the published captures show one (trimmed), with fields
// replaced or left out by name (an empty value leaves the element out).
std::string probeMatch(std::map<std::string, std::string> change = {}) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Uuid", std::string(kUuid)},
      {"Types", "inquiry"},
      {"DeviceType", "139"},
      {"DeviceDescription", "DS-2CD2143G0-I"},
      {"DeviceSN", "DS-2CD2143G0-I20190101AAWRC12345678"},
      {"CommandPort", "8000"},
      {"HttpPort", "80"},
      {"MAC", "c0-56-e3-12-34-56"},
      {"IPv4Address", "192.168.1.64"},
      {"IPv4SubnetMask", "255.255.255.0"},
      {"IPv4Gateway", "192.168.1.1"},
      {"IPv6Address", "::"},
      {"DHCP", "false"},
      {"SoftwareVersion", "V5.5.0build 170725"},
      {"DSPVersion", "V7.3 build 170721"},
      {"Activated", "false"},
  };
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<ProbeMatch>\n";
  for (auto& [k, v] : fields) {
    if (auto it = change.find(k); it != change.end()) v = it->second;
    if (!v.empty()) out += fmt::format("  <{0}>{1}</{0}>\n", k, v);
  }
  return out + "</ProbeMatch>\n";
}

TEST(Sadp, ProbeNamesTheSearchAndTheInquiry) {
  EXPECT_EQ(buildSadpProbe(kUuid),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe><Uuid>" + std::string(kUuid) +
                "</Uuid><Types>inquiry</Types></Probe>");
  auto a = randomSadpUuid();
  auto b = randomSadpUuid();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 36U);
  EXPECT_EQ(a->find_first_of("abcdef"), std::string::npos) << *a;
}

TEST(Sadp, ReadsTheCameraOfAProbeMatch) {
  auto a = decodeSadpAnswer(probeMatch(), "8282f1db-2fa6-4709-b261-3c6b6a48ca17");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->vendor, "Hikvision");
  EXPECT_EQ(a->model, "DS-2CD2143G0-I");
  EXPECT_EQ(a->serial, "DS-2CD2143G0-I20190101AAWRC12345678");
  EXPECT_EQ(a->firmware, "V5.5.0build 170725 (DSP V7.3 build 170721)");
  EXPECT_EQ(a->mac, "c0:56:e3:12:34:56");
  EXPECT_EQ(a->ipv4, "192.168.1.64");
  EXPECT_EQ(a->netmask, "255.255.255.0");
  EXPECT_EQ(a->gateway, "192.168.1.1");
  EXPECT_EQ(a->dhcp, false);
  EXPECT_EQ(a->activated, false);
}

TEST(Sadp, OddFieldsAreLeftOutAndLongOnesCut) {
  std::string longModel(5000, 'M');
  auto a = decodeSadpAnswer(probeMatch({{"DeviceDescription", longModel},
                                        {"IPv4SubnetMask", "255.0.255.0"},
                                        {"IPv4Gateway", "0.0.0.0"},
                                        {"DHCP", "maybe"},
                                        {"Activated", ""},
                                        {"DSPVersion", ""}}),
                            kUuid);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->model.size(), 256U);
  EXPECT_EQ(a->netmask, "");
  EXPECT_EQ(a->gateway, "");
  EXPECT_FALSE(a->dhcp.has_value());
  EXPECT_FALSE(a->activated.has_value());
  EXPECT_EQ(a->firmware, "V5.5.0build 170725");
}

TEST(Sadp, RefusesWhatIsNotAnAnswerToOurSearch) {
  const std::pair<const char*, std::string> cases[] = {
      {"another search's UUID", probeMatch({{"Uuid", "00000000-2FA6-4709-B261-3C6B6A48CA17"}})},
      {"another type", probeMatch({{"Types", "update"}})},
      {"no MAC", probeMatch({{"MAC", ""}})},
      {"a malformed MAC", probeMatch({{"MAC", "c0-56-e3-12-34"}})},
      {"no address", probeMatch({{"IPv4Address", ""}})},
      {"a name for an address", probeMatch({{"IPv4Address", "camera.example.net"}})},
      {"our own Probe", buildSadpProbe(kUuid)},
      {"truncated", probeMatch().substr(0, 200)},
      {"an entity declaration",
       "<!DOCTYPE ProbeMatch [<!ENTITY x \"DS\">]>" + probeMatch({{"DeviceSN", "&x;"}})},
      {"an external DTD", "<!DOCTYPE ProbeMatch SYSTEM \"http://example.net/x.dtd\">" + probeMatch()},
      {"a namespace", "<p:ProbeMatch xmlns:p=\"urn:x\"><p:Uuid>" + std::string(kUuid) +
                          "</p:Uuid></p:ProbeMatch>"},
      {"empty", ""},
  };
  for (const auto& [what, doc] : cases) {
    EXPECT_FALSE(decodeSadpAnswer(doc, kUuid)) << what;
  }
}

// A DHIP datagram: the 32-byte header naming body's length (or length,
// when given), then body.
std::vector<std::uint8_t> dhip(std::string_view body, std::optional<std::uint32_t> length = {}) {
  std::uint32_t n = length.value_or(static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> out = {0x20, 0, 0, 0, 'D', 'H', 'I', 'P', 0, 0, 0, 0, 0, 0, 0, 0};
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), {0, 0, 0, 0});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string record(std::string_view init = R"("Init" : 1, )", std::string_view mac = "38:af:29:10:01:08") {
  return fmt::format(
      R"({{ "mac" : "{}", "method" : "client.notifyDevInfo", "params" : {{ "deviceInfo" : {{ )"
      R"("AlarmInputChannels" : 2, "DeviceClass" : "IPC", "DeviceType" : "IPC-HDW2431T-AS-S2", )"
      R"("HttpPort" : 80, "IPv4Address" : {{ "DefaultGateway" : "192.168.1.1", "DhcpEnable" : false, )"
      R"("IPAddress" : "192.168.1.108", "SubnetMask" : "255.255.255.0" }}, {})"
      R"("IPv6Address" : {{ "IPAddress" : "fe80::3aaf:29ff:fe10:108/64" }}, "Port" : 37777, )"
      R"("SerialNo" : "5J0A1B2PAZ0108", "Vendor" : "Private", "Version" : "2.800.0000000.25.R" }} }} }})",
      mac, init);
}

TEST(Dahua, SearchIsAHeaderAndTheJsonCall) {
  std::vector<std::uint8_t> req = buildDahuaSearch();
  ASSERT_GT(req.size(), 32U);
  std::string body(req.begin() + 32, req.end());
  EXPECT_EQ(body, "{\"method\":\"DHDiscover.search\",\"params\":{\"mac\":\"\",\"uni\":1}}\n");
  std::vector<std::uint8_t> header(req.begin(), req.begin() + 32);
  EXPECT_EQ(header, std::vector<std::uint8_t>(dhip("", static_cast<std::uint32_t>(body.size()))));
}

TEST(Dahua, ReadsTheDeviceRecord) {
  auto a = decodeDahuaAnswer(dhip(record()));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->vendor, "Dahua");
  EXPECT_EQ(a->model, "IPC-HDW2431T-AS-S2");
  EXPECT_EQ(a->serial, "5J0A1B2PAZ0108");
  EXPECT_EQ(a->firmware, "2.800.0000000.25.R");
  EXPECT_EQ(a->mac, "38:af:29:10:01:08");
  EXPECT_EQ(a->ipv4, "192.168.1.108");
  EXPECT_EQ(a->netmask, "255.255.255.0");
  EXPECT_EQ(a->gateway, "192.168.1.1");
  EXPECT_EQ(a->dhcp, false);
  EXPECT_EQ(a->activated, false);
}

TEST(Dahua, InitialisationStateWhereGiven) {
  const std::pair<std::string_view, std::optional<bool>> cases[] = {
      {R"("Init" : 1, )", false}, {R"("Init" : 2, )", true}, {R"("Init" : 0, )", std::nullopt},
      {R"("Init" : 6, )", true},  {"", std::nullopt},         {R"("Init" : "x", )", std::nullopt},
  };
  for (const auto& [init, want] : cases) {
    auto a = decodeDahuaAnswer(dhip(record(init)));
    ASSERT_TRUE(a) << init;
    EXPECT_EQ(a->activated, want) << init;
  }
}

TEST(Dahua, RefusesWhatIsNotADeviceRecord) {
  std::string deep = std::string(R"({"method":"client.notifyDevInfo","a":)") + std::string(100, '[') +
                     std::string(100, ']') + "}";
  std::vector<std::uint8_t> wrongMagic = dhip(record());
  wrongMagic[5] = 'X';
  std::vector<std::uint8_t> cut = dhip(record());
  cut.resize(20);
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"our own search", buildDahuaSearch()},
      {"a header that is not DHIP's", wrongMagic},
      {"a header alone, cut", cut},
      {"a body longer than the datagram", dhip(record(), 100000)},
      {"malformed JSON", dhip(record().substr(0, 120))},
      {"nested deeper than a record", dhip(deep)},
      {"no MAC", dhip(record(R"("Init" : 1, )", ""))},
      {"JSON that is not an object", dhip("[1,2,3]")},
  };
  for (const auto& [what, data] : cases) {
    EXPECT_FALSE(decodeDahuaAnswer(data)) << what;
  }
}

}  // namespace
}  // namespace sitekit::discover
