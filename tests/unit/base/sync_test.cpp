#include "base/sync.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sitekit {
namespace {

TEST(OneShot, RaisedOnceWakesWaitersAndPoll) {
  OneShot s;
  EXPECT_FALSE(s.raised());
  EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(1)));
  pollfd p{s.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  std::thread t([&] { s.raise(); });
  s.wait();
  t.join();
  s.raise();  // a second raise changes nothing
  EXPECT_TRUE(s.raised());
  EXPECT_TRUE(s.waitFor(std::chrono::hours(1)));
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(::poll(&p, 1, 0), 1);  // stays readable
}

TEST(TaskCounter, WaitReturnsAtZero) {
  TaskCounter c;
  c.wait();  // zero: returns at once
  c.add(3);
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) ts.emplace_back([&] { c.done(); });
  c.wait();
  EXPECT_EQ(c.count(), 0);
  for (auto& t : ts) t.join();
}

TEST(Channel, BoundedFifoCloseAndDrain) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.tryPush(1));
  EXPECT_TRUE(ch.tryPush(2));
  EXPECT_FALSE(ch.tryPush(3));  // full: dropped, never waits
  ch.close();
  EXPECT_FALSE(ch.tryPush(4));
  EXPECT_EQ(ch.pop(), 1);
  EXPECT_EQ(ch.pop(), 2);
  EXPECT_EQ(ch.pop(), std::nullopt);

  Channel<int> zero(0);
  EXPECT_FALSE(zero.tryPush(1));
  std::thread t([&] { zero.closeAndClear(); });
  EXPECT_EQ(zero.pop(), std::nullopt);
  t.join();
}

TEST(Channel, ManyConsumersEachItemOnce) {
  Channel<int> ch(1000);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(ch.tryPush(i));
  ch.close();
  std::atomic<long> sum{0};
  std::atomic<int> n{0};
  std::vector<std::thread> ts;
  for (int w = 0; w < 8; ++w) {
    ts.emplace_back([&] {
      while (auto v = ch.pop()) {
        sum += *v;
        ++n;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(sum, 999L * 1000 / 2);
}

}  // namespace
}  // namespace sitekit
