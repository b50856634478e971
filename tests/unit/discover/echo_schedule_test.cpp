#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "discover/ping_discoverer.h"
#include "discover/ping_targets.h"

namespace sitekit::discover {
namespace {

using Clock = EchoSchedule::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0{};
const Clock::time_point searchEnd = t0 + pingSearchTime;

std::vector<IPv4> network(const IPv4& first, const IPv4& mask) {
  return getAllIPs({first, mask}, 0).ips;
}

// A sweep in virtual time, paced as the discoverer paces it: in every 50 ms
// slot each of the 40 senders takes addresses from the queue until one is
// claimed and sends it; then the repeater queues what is due, or closes the
// queue once the schedule is finished. answers(ip, n) says whether the n-th
// request to ip (from 1) gets its reply (at once).
struct Simulated {
  std::map<IPv4, std::vector<Clock::time_point>> sent;
  Clock::time_point closed{};
};

Simulated simulate(const std::vector<IPv4>& ips,
                   const std::function<bool(const IPv4&, int)>& answers) {
  EchoSchedule schedule(pingMaxRequests, pingAnswerTime);
  schedule.start(ips, searchEnd);
  std::deque<IPv4> queue(ips.begin(), ips.end());
  Simulated out;
  bool closed = false;
  for (int slot = 1; slot <= 200 && !(closed && queue.empty()); ++slot) {
    Clock::time_point now = t0 + slot * pingSendPause;
    for (int sender = 0; sender < pingSenderCount && !queue.empty();) {
      IPv4 ip = queue.front();
      queue.pop_front();
      if (!schedule.claim(ip, now)) continue;
      schedule.sent(ip, now);
      auto& times = out.sent[ip];
      times.push_back(now);
      if (answers(ip, static_cast<int>(times.size()))) schedule.answered(ip);
      ++sender;
    }
    if (closed) continue;
    if (schedule.finished(now)) {
      closed = true;
      out.closed = now;
      continue;
    }
    for (const IPv4& ip : schedule.due(now)) queue.push_back(ip);
  }
  EXPECT_TRUE(closed) << "the queue was never closed";
  return out;
}

TEST(EchoSchedule, AddressesThatAnswerGetOneRequestAndTheQueueClosesEarly) {
  auto ips = network({10, 1, 2, 0}, {255, 255, 255, 0});
  Simulated s = simulate(ips, [](const IPv4&, int) { return true; });
  ASSERT_EQ(s.sent.size(), 256u);
  for (const auto& [ip, times] : s.sent) EXPECT_EQ(times.size(), 1u) << ipv4Text(ip);
  // Nothing is left to ask once the last first request has gone.
  EXPECT_LT(s.closed, t0 + milliseconds(500));
}

TEST(EchoSchedule, SilentAddressesOfASmallNetworkGetTwoRepeatsAtLeastTheAnswerTimeApart) {
  auto ips = network({10, 1, 2, 0}, {255, 255, 255, 0});
  Simulated s = simulate(ips, [](const IPv4&, int) { return false; });
  ASSERT_EQ(s.sent.size(), 256u);
  for (const auto& [ip, times] : s.sent) {
    ASSERT_EQ(times.size(), static_cast<std::size_t>(pingMaxRequests)) << ipv4Text(ip);
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], pingAnswerTime) << ipv4Text(ip);
    }
  }
}

// Replies lost at random: whoever answers is never asked again, whoever
// stays silent is, and no one gets more than pingMaxRequests.
TEST(EchoSchedule, AnAddressIsAskedAgainOnlyUntilItAnswers) {
  auto ips = network({10, 1, 2, 0}, {255, 255, 255, 0});
  // Address i answers its request number (i % 4) + 1; i % 4 == 3 never.
  auto answersAt = [](const IPv4& ip) { return ip[3] % 4 + 1; };
  Simulated s = simulate(ips, [&](const IPv4& ip, int n) { return n == answersAt(ip); });
  for (const auto& [ip, times] : s.sent) {
    int want = answersAt(ip) <= pingMaxRequests ? answersAt(ip) : pingMaxRequests;
    EXPECT_EQ(static_cast<int>(times.size()), want) << ipv4Text(ip);
  }
}

// A /21 takes about 2.6 s for the first pass: the repeats fill the time that
// is left in address order, and none leaves less than the answer time.
TEST(EchoSchedule, OnALargeNetworkRepeatsGoInAddressOrderAndLeaveTimeForAnAnswer) {
  auto ips = network({10, 1, 8, 0}, {255, 255, 248, 0});
  Simulated s = simulate(ips, [](const IPv4&, int) { return false; });
  ASSERT_EQ(s.sent.size(), ips.size());
  std::size_t previous = pingMaxRequests, repeated = 0;
  for (const IPv4& ip : ips) {
    const auto& times = s.sent[ip];
    EXPECT_LE(times.size(), previous) << "out of address order at " << ipv4Text(ip);
    previous = times.size();
    repeated += times.size() > 1;
    EXPECT_LE(times.back() + pingAnswerTime, searchEnd) << ipv4Text(ip);
  }
  EXPECT_GT(repeated, 0u);
  EXPECT_LT(repeated, ips.size());
}

TEST(EchoSchedule, ClaimsFollowAnswersRefusalsAndTheEndOfTheSearch) {
  const IPv4 a{10, 0, 0, 1}, b{10, 0, 0, 2}, c{10, 0, 0, 3}, d{10, 0, 0, 4};
  EchoSchedule s(pingMaxRequests, pingAnswerTime);
  s.answered(a);  // before start: no address known yet, nothing happens
  s.start({a, b, c, d}, searchEnd);
  // A reply before the first request (another program's ping) doesn't
  // stop the first request.
  s.answered(a);
  EXPECT_TRUE(s.claim(a, t0));
  s.sent(a, t0);
  // The reply from the host itself may come before the sender is done.
  EXPECT_TRUE(s.claim(b, t0));
  s.answered(b);
  s.sent(b, t0);
  EXPECT_TRUE(s.claim(c, t0));
  s.refused(c);
  EXPECT_TRUE(s.claim(d, t0));
  s.sent(d, t0);
  EXPECT_TRUE(s.due(t0 + pingAnswerTime - milliseconds(1)).empty());
  EXPECT_EQ(s.due(t0 + pingAnswerTime), std::vector<IPv4>{d});
  // d answers while its repeat waits in the queue: the repeat is not sent.
  s.answered(d);
  EXPECT_FALSE(s.claim(d, t0 + pingAnswerTime));
  EXPECT_EQ(s.requests(d), 1);
  EXPECT_TRUE(s.finished(t0 + pingAnswerTime));
  EXPECT_TRUE(s.claim({192, 0, 2, 1}, t0));  // not one of the sweep's: no say
  EXPECT_EQ(s.requests({192, 0, 2, 1}), 0);
}

TEST(EchoSchedule, ARepeatThatWouldLeaveNoTimeForAnAnswerIsGivenUp) {
  const IPv4 a{10, 0, 0, 1}, b{10, 0, 0, 2};
  EchoSchedule s(pingMaxRequests, pingAnswerTime);
  s.start({a, b}, searchEnd);
  auto late = searchEnd - pingAnswerTime;
  ASSERT_TRUE(s.claim(a, t0) && s.claim(b, t0));
  s.sent(a, t0);
  s.sent(b, t0);
  EXPECT_EQ(s.due(late).size(), 2u);  // queued at the last moment
  EXPECT_TRUE(s.claim(a, late));      // still leaves the answer time
  EXPECT_FALSE(s.claim(b, late + milliseconds(1)));
  EXPECT_FALSE(s.finished(late));  // a's repeat is under way
  s.sent(a, late);
  EXPECT_TRUE(s.finished(late + milliseconds(1)));
  EXPECT_TRUE(s.due(late + milliseconds(1)).empty());
  EXPECT_EQ(s.requests(a), 2);
  EXPECT_EQ(s.requests(b), 1);
}

}  // namespace
}  // namespace sitekit::discover
