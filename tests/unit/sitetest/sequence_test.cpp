// One step of the test sequence: its line in the verdict's colour and the
// result it records.
#include "sitetest/sequence.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "sitetest/options.h"
#include "support/capture.h"

namespace sitekit::sitetest {
namespace {

// The finding that the step under test returns, after a few milliseconds.
Finding given;
Finding slowly(Progress&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  return given;
}

TEST(Step, LineInTheVerdictsColourAndItsResult) {
  struct Case {
    Finding finding;
    std::string line;  // after the header, with colours on
    std::string status, message;
    bool timed;  // else the result says it took no time
  };
  const Case cases[] = {
      {{Verdict::ok, "", {}, "GCP"}, "\x1b[32mOK\n\x1b[0m", "pass", "OK", true},
      {{Verdict::warn, "2 DHCP servers answered", {}},
       "\x1b[91mWARN (2 DHCP servers answered)\n\x1b[0m",
       "warn",
       "WARN (2 DHCP servers answered)",
       true},
      {{Verdict::fail, "x", {}, "AWS"}, "\x1b[31;1mFAIL (x)\n\x1b[0m", "fail", "FAIL (x)", true},
      {{Verdict::skipped, "No DNS server available", {}},
       "\x1b[31;1mSkipping (No DNS server available)\n\x1b[0m",
       "skipped",
       "Skipping (No DNS server available)",
       false},
      {{Verdict::notApplicable, "Tamsel endpoints on port 8278", {}},
       "Not applicable (Tamsel endpoints on port 8278)\n",
       "not_applicable",
       "Not applicable (Tamsel endpoints on port 8278)",
       false},
  };
  const Checks none;
  const Step step{"remote mgr", [](const Progress&) { return true; }, slowly};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    given = c.finding;
    given.details = {{{"server", "10.0.0.1"}}};
    Progress p{{&SensorXovis, &NetworkDHCP, "", "", "", 0}, none};
    console::setColours(true);
    testing::StdoutCapture cap;
    auto r = runStep(step, p);
    console::setColours(false);
    EXPECT_EQ(cap.text(), "Testing remote mgr..." + c.line);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->name, "remote mgr");
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->message, c.message);
    EXPECT_EQ(r->cloud, c.finding.cloud);
    EXPECT_EQ(r->details, given.details);
    if (c.timed) {
      EXPECT_GE(r->durationMs, 3);
    } else {
      EXPECT_EQ(r->durationMs, 0);
    }
  }
}

TEST(Step, NotRunPrintsNothing) {
  const Checks none;
  const Step step{"NTP", [](const Progress&) { return false; },
                  [](Progress&) -> Finding {
                    ADD_FAILURE() << "asked";
                    return {};
                  }};
  Progress p{{&SensorTamsel, &NetworkStatic, "", "", "", 0}, none};
  testing::StdoutCapture cap;
  EXPECT_FALSE(runStep(step, p).has_value());
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
}  // namespace sitekit::sitetest
