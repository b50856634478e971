#include "discover/overlap.h"

#include <gtest/gtest.h>

#include <map>

#include "discover/identify.h"
#include "support/fake_device.h"
#include "support/onvif_service.h"

namespace sitekit::discover {
namespace {

using namespace std::chrono_literals;
using Clock = QuestionGate::Clock;

TEST(QuestionGate, UnpacedThenOnePerIntervalUnderTheBound) {
  QuestionPace pace;
  pace.unpaced = 2;
  pace.interval = 10ms;
  pace.maxInFlight = 4;
  QuestionGate g(pace);
  Clock::time_point t0{std::chrono::seconds(100)};

  // The first two start at once, again and again.
  EXPECT_TRUE(g.mayStart(t0, 0));
  g.started(t0, 0);
  EXPECT_TRUE(g.mayStart(t0, 1));
  g.started(t0, 1);
  // Beyond them, one per interval.
  EXPECT_TRUE(g.mayStart(t0, 2));
  g.started(t0, 2);
  EXPECT_FALSE(g.mayStart(t0 + 9ms, 3));
  EXPECT_EQ(g.nextStart(3), t0 + 10ms);
  EXPECT_TRUE(g.mayStart(t0 + 10ms, 3));
  g.started(t0 + 10ms, 3);
  // Never more than the bound, whatever the time.
  EXPECT_FALSE(g.mayStart(t0 + 1h, 4));
  EXPECT_EQ(g.nextStart(4), std::nullopt);
  // Below the unpaced count a question starts at once.
  EXPECT_TRUE(g.mayStart(t0 + 11ms, 1));
  EXPECT_EQ(g.nextStart(1), Clock::time_point{});

  // Starts that come late keep to the schedule: those due since may start
  // at once, one interval apart on it.
  g.started(t0 + 35ms, 3);
  EXPECT_EQ(g.nextStart(3), t0 + 30ms);
  EXPECT_TRUE(g.mayStart(t0 + 35ms, 3));
  g.started(t0 + 35ms, 3);
  EXPECT_EQ(g.nextStart(3), t0 + 40ms);
  // After a pause the pace starts afresh, with no burst.
  Clock::time_point late = t0 + 1s;
  g.started(late, 2);
  EXPECT_FALSE(g.mayStart(late, 3));
  EXPECT_TRUE(g.mayStart(late + 10ms, 3));
}

TEST(QuestionGate, BoundFromTheOpenFileLimit) {
  EXPECT_EQ(inFlightBound(20000), 20000 - 80u);
  EXPECT_EQ(inFlightBound(1024), 1024 - 80u);
  EXPECT_EQ(inFlightBound(50), 1u);
}

// The overlapping run gives every raw device the record that the chain
// gives it one question after another, and asks the same questions.
TEST(IdentifyOverlapping, SameRecordsAndQuestionsAsTheChain) {
  testing::FakeDevice dev;
  dev.answer([](const testing::HttpRequest& req) {
    if (req.target == "/api/info") {
      return testing::httpReply(
          "HTTP/1.1 200 OK",
          "<info><serial-number>X9</serial-number><device-type>PC2</device-type></info>");
    }
    if (req.target.starts_with("/axis-cgi/param.cgi")) {
      return testing::httpReply("HTTP/1.1 200 OK", "root.Properties.System.SerialNumber=S7\n");
    }
    return testing::httpReply("HTTP/1.1 404 Not Found", "");
  });
  std::string closed = testing::FakeDevice().ip();
  // An ONVIF device that wants a token: three questions, one after another.
  testing::OnvifCredentials creds("admin", "pass");
  testing::OnvifService onvif(testing::OnvifService::Auth::token, "admin", "pass", 1h);
  auto raws = [&] {
    std::vector<RawDevicePtr> v;
    v.push_back(std::make_unique<RawDNSSDDevice>(
        dev.ip(), DnssdDeviceInfo{"AXIS", "AXIS M3045", "", {}, {"10.0.0.8"}}));
    v.push_back(
        std::make_unique<RawUPnPDevice>(dev.ip(), UpnpDescDevice{"Dev", "VIVOTEK", "V1", "", ""}));
    v.push_back(std::make_unique<RawUPnPDevice>(
        dev.ip(), UpnpDescDevice{"Dev", "Korrindale", "PC-2", "K1", ""}));
    v.push_back(std::make_unique<BaseRawDevice>(dev.ip()));
    v.push_back(std::make_unique<RawOnvifDevice>(onvif.raw()));
    v.push_back(std::make_unique<BaseRawDevice>(closed));
    for (int i = 0; i < 30; ++i) v.push_back(std::make_unique<BaseRawDevice>(closed));
    return v;
  };

  std::map<std::string, int> expected;
  for (const auto& rd : raws()) {
    Device d = processRawDevice(*rd);
    d.addFoundBy({rd->method()});
    ++expected[d.describe() + " " + d.identifiedBy];
  }
  auto chainRequests = dev.requests();
  ASSERT_EQ(onvif.requests().size(), 3u);
  ASSERT_EQ(onvif.tokenSkews().size(), 1u);

  RawDeviceQueue rdch(100);
  for (auto& rd : raws()) rdch.tryPush(std::move(rd));
  rdch.close();
  Channel<Device> dch(rdch.size());
  QuestionPace pace;
  pace.unpaced = 3;  // most questions wait for the gate
  pace.interval = 1ms;
  identifyOverlapping(rdch, dch, pace);
  dch.close();
  std::map<std::string, int> got;
  while (auto d = dch.tryPop()) ++got[d->describe() + " " + d->identifiedBy];
  EXPECT_EQ(got, expected);

  auto all = dev.requests();
  ASSERT_EQ(all.size(), 2 * chainRequests.size());
  std::multiset<std::string> a, b;
  for (std::size_t i = 0; i < chainRequests.size(); ++i) {
    a.insert(chainRequests[i].target);
    b.insert(all[chainRequests.size() + i].target);
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(onvif.requests().size(), 6u);
  EXPECT_EQ(onvif.tokenSkews().size(), 2u);
}

}  // namespace
}  // namespace sitekit::discover
