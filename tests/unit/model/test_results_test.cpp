#include "model/test_results.h"

#include <gtest/gtest.h>

namespace sitekit::model {
namespace {

TEST(TestOutcome, AllPassedOnlyWhenEveryCheckPassed) {
  model::TestOutcome o;
  EXPECT_TRUE(o.allPassed());
  o.results = {{"DHCP", "pass", "OK", "", 1}, {"DNS", "pass", "OK", "GCP", 1}};
  EXPECT_TRUE(o.allPassed());
  o.results.push_back({"DHCP servers", "warn", "WARN (...)", "", 1});
  o.results.push_back({"TLS", "not_applicable", "Not applicable (...)", "", 0});
  EXPECT_TRUE(o.allPassed()) << "a warning alone leaves the verdict to the others";
  o.results.push_back({"NTP", "skipped", "Skipping (No DNS server available)", "", 0});
  EXPECT_FALSE(o.allPassed());
  o.results.back().status = "fail";
  EXPECT_FALSE(o.allPassed());
}

}  // namespace
}  // namespace sitekit::model
