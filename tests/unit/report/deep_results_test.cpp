// The deep checks in the test document: their own statuses and one object
// of detail per server or address, in the order the check gave them.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/test_report.h"

namespace sitekit::report {
namespace {

TEST(TestReport, DeepChecksCarryTheirDetails) {
  const model::Option xovis{"Xovis", "xovis"}, dhcp{"DHCP", "dhcp"};
  model::TestOutcome o;
  o.answers.sensor = &xovis;
  o.answers.network = &dhcp;
  model::TestResult servers{"DHCP servers", "warn", "WARN (2 DHCP servers answered: ...)", "",
                               3000};
  servers.details = {
      {{"server", "10.0.0.1"}, {"identified_by", "server identifier"}, {"offered", "10.0.1.5"}},
      {{"server", "10.0.0.2"}, {"identified_by", "sender address"}, {"offered", "10.0.1.6"}}};
  model::TestResult tls{"TLS", "fail", "FAIL (certificate issued by ...)", "GCP", 20};
  tls.details = {
      {{"address", "198.51.100.10:443"},
       {"issuer", "Store Firewall CA"},
       {"subject", "xovis.example.net"},
       {"verify_error", "unable to get local issuer certificate"},
       {"problem",
        "certificate issued by \"Store Firewall CA\" is not trusted: TLS is intercepted"}}};
  o.results = {{"DHCP", "pass", "OK", "", 12}, servers, tls};
  const std::string text = testJson(o, std::chrono::system_clock::from_time_t(0));
  auto doc = nlohmann::json::parse(text);
  const auto& tests = doc["tests"];
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_FALSE(tests[0].contains("details")) << "the standard checks' objects are unchanged";
  EXPECT_EQ(tests[1]["status"], "warn");
  ASSERT_EQ(tests[1]["details"].size(), 2u);
  EXPECT_EQ(tests[1]["details"][1]["identified_by"], "sender address");
  EXPECT_EQ(tests[2]["details"][0]["issuer"], "Store Firewall CA");
  EXPECT_EQ(tests[2]["cloud"], "GCP");
  // Keys keep the check's order.
  EXPECT_LT(text.find("\"address\""), text.find("\"issuer\""));
  EXPECT_LT(text.find("\"verify_error\""), text.find("\"problem\""));
}

}  // namespace
}  // namespace sitekit::report
