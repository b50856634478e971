#include "discover/announce_throttle.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sitekit::discover {
namespace {

using std::chrono::milliseconds;

TEST(AnnounceThrottle, HellosOncePerIntervalGoodbyesUnlessRepeated) {
  struct Step {
    int atMs;
    bool hello;
    const char* method;
    const char* ip;
    bool passed;
  } steps[] = {
      {0, true, "upnp", "10.0.0.5", true},
      {500, true, "upnp", "10.0.0.5", false},      // its repeat
      {600, true, "dnssd", "10.0.0.5", true},      // another method of the same host
      {700, true, "upnp", "10.0.0.6", true},       // another host
      {900, false, "upnp", "10.0.0.5", true},      // a goodbye right after its hello
      {1000, false, "upnp", "10.0.0.5", false},    // the byebye burst's next message
      {1500, true, "upnp", "10.0.0.5", false},     // back, yet within 2 s of its hello
      {1999, true, "upnp", "10.0.0.5", false},
      {2000, true, "upnp", "10.0.0.5", true},      // the interval has passed
      {2100, false, "upnp", "10.0.0.5", true},     // a goodbye after a hello
      {4100, false, "upnp", "10.0.0.5", true},     // a goodbye flood: one per interval
      {4200, false, "upnp", "10.0.0.5", false},
      {6100, false, "upnp", "10.0.0.5", true},
  };
  AnnounceThrottle t(std::chrono::seconds(2), 16);
  const auto t0 = AnnounceThrottle::Clock::now();
  for (const auto& s : steps) {
    EXPECT_EQ(t.admit(s.hello, s.method, s.ip, t0 + milliseconds(s.atMs)), s.passed)
        << s.atMs << " ms " << (s.hello ? "hello" : "goodbye") << " " << s.method << " " << s.ip;
  }
}

// A flood from ever new senders forgets the senders passed least recently,
// and never holds more than its capacity.
TEST(AnnounceThrottle, RemembersAtMostItsCapacity) {
  AnnounceThrottle t(std::chrono::seconds(2), 3);
  const auto t0 = AnnounceThrottle::Clock::now();
  EXPECT_TRUE(t.admit(true, "onvif", "10.0.0.1", t0));
  EXPECT_TRUE(t.admit(true, "onvif", "10.0.0.2", t0));
  EXPECT_TRUE(t.admit(true, "onvif", "10.0.0.3", t0));
  EXPECT_TRUE(t.admit(false, "onvif", "10.0.0.1", t0));  // .1 passed most recently now
  for (int i = 10; i < 1010; ++i) {
    EXPECT_TRUE(t.admit(true, "onvif", fmt::format("10.0.{}.{}", i / 256, i % 256), t0));
    EXPECT_LE(t.size(), 3u);
  }
  // All three forgotten: each is passed again.
  EXPECT_TRUE(t.admit(true, "onvif", "10.0.0.2", t0));
  EXPECT_TRUE(t.admit(true, "onvif", "10.0.0.1", t0));

  AnnounceThrottle kept(std::chrono::seconds(2), 3);
  EXPECT_TRUE(kept.admit(true, "onvif", "10.0.0.1", t0));
  EXPECT_TRUE(kept.admit(true, "onvif", "10.0.0.2", t0));
  EXPECT_TRUE(kept.admit(true, "onvif", "10.0.0.3", t0));
  EXPECT_TRUE(kept.admit(false, "onvif", "10.0.0.1", t0));
  EXPECT_TRUE(kept.admit(true, "onvif", "10.0.0.4", t0));  // forgets .2, the oldest
  EXPECT_FALSE(kept.admit(true, "onvif", "10.0.0.1", t0));
  EXPECT_TRUE(kept.admit(true, "onvif", "10.0.0.2", t0));
}

}  // namespace
}  // namespace sitekit::discover
