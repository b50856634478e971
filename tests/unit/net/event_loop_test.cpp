#include "net/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "base/process.h"
#include "net/fd.h"

namespace sitekit::net {
namespace {

using std::chrono::milliseconds;

struct Pair {
  Fd a, b;
};

// A connected pair of non-blocking stream sockets.
Pair socketPair() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {};
  for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return {Fd(fds[0]), Fd(fds[1])};
}

void put(const Fd& fd) {
  ASSERT_EQ(::write(fd.get(), "x", 1), 1);
}

// What one wait hands back, as (descriptor, events), sorted.
std::vector<std::pair<int, unsigned>> readyAfter(EventLoop& loop, milliseconds limit) {
  std::vector<std::pair<int, unsigned>> out;
  auto r = loop.wait(limit);
  EXPECT_TRUE(r.ok()) << r.error().text();
  if (r) {
    for (const ReadyFd& f : *r) out.emplace_back(f.fd, f.events);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class EventLoopTest : public ::testing::TestWithParam<EventLoop::Form> {
 protected:
  void SetUp() override {
    auto l = EventLoop::open(GetParam());
    ASSERT_TRUE(l.ok()) << l.error().text();
    loop_ = std::move(*l);
  }
  // A kernel readiness queue, which hands back the ready descriptors alone.
  bool kernelQueue() const { return GetParam() != EventLoop::Form::poll; }

  std::unique_ptr<EventLoop> loop_;
};

// One socket among a thousand idle ones gets data: the wait hands back that
// one, and a kernel queue looks at nothing else.
TEST_P(EventLoopTest, OneReadyAmongAThousandIdle) {
  constexpr std::size_t kIdle = 1000;
  ASSERT_GE(raiseOpenFileLimit(), 2 * kIdle + 64) << "too few descriptors allowed";
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i <= kIdle; ++i) {
    pairs.push_back(socketPair());
    ASSERT_TRUE(pairs.back().a);
    ASSERT_TRUE(loop_->watch(pairs.back().a.get(), kReadable).ok());
  }
  EXPECT_TRUE(readyAfter(*loop_, milliseconds(0)).empty());

  const Pair& hot = pairs[kIdle * 2 / 3];
  put(hot.b);
  std::uint64_t before = loop_->looked();
  using Ready = std::vector<std::pair<int, unsigned>>;
  EXPECT_EQ(readyAfter(*loop_, milliseconds(1000)), (Ready{{hot.a.get(), kReadable}}));
  EXPECT_EQ(loop_->looked() - before, kernelQueue() ? 1u : kIdle + 1);

  // Level-triggered: it stays ready until it is read.
  EXPECT_EQ(readyAfter(*loop_, milliseconds(0)), (Ready{{hot.a.get(), kReadable}}));
  char c = 0;
  ASSERT_EQ(::read(hot.a.get(), &c, 1), 1);
  EXPECT_TRUE(readyAfter(*loop_, milliseconds(0)).empty());
}

// Changes of what a descriptor waits for take effect at the next wait.
TEST_P(EventLoopTest, FollowsWhatEachDescriptorWaitsFor) {
  Pair p = socketPair();
  ASSERT_TRUE(p.a);
  const int a = p.a.get();
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::pair<int, unsigned>> ready;
  };
  const std::vector<Step> steps = {
      {"watched for writing",
       [&] { ASSERT_TRUE(loop_->watch(a, kWritable).ok()); },
       {{a, kWritable}}},
      {"for reading, no data", [&] { ASSERT_TRUE(loop_->watch(a, kReadable).ok()); }, {}},
      {"data arrives", [&] { put(p.b); }, {{a, kReadable}}},
      {"both ways",
       [&] { ASSERT_TRUE(loop_->watch(a, kReadable | kWritable).ok()); },
       {{a, kReadable | kWritable}}},
      {"forgotten", [&] { loop_->forget(a); }, {}},
      {"forgotten twice", [&] { loop_->forget(a); }, {}},
      {"watched again", [&] { ASSERT_TRUE(loop_->watch(a, kReadable).ok()); }, {{a, kReadable}}},
      {"peer hangs up (data still unread)", [&] { p.b.reset(); }, {{a, kReadable}}},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(readyAfter(*loop_, milliseconds(0)), s.ready) << s.what;
  }
}

// libcurl may close a socket and open another under the same number without
// telling in between: watching the number again watches the new socket.
TEST_P(EventLoopTest, ReusedNumberIsWatchedAgain) {
  Pair first = socketPair();
  ASSERT_TRUE(first.a);
  const int number = first.a.get();
  ASSERT_TRUE(loop_->watch(number, kReadable).ok());
  // A wait that finds it idle hands it to the kernel's queue, if any.
  EXPECT_TRUE(readyAfter(*loop_, milliseconds(0)).empty());
  first.a.reset();
  first.b.reset();
  // The lowest free numbers come back; the new socket that has the number
  // may be either end.
  Pair second = socketPair();
  ASSERT_TRUE(second.a);
  ASSERT_TRUE(second.a.get() == number || second.b.get() == number) << "number not reused";
  const Fd& peer = second.a.get() == number ? second.b : second.a;

  ASSERT_TRUE(loop_->watch(number, kReadable).ok());
  EXPECT_TRUE(readyAfter(*loop_, milliseconds(0)).empty());
  put(peer);
  using Ready = std::vector<std::pair<int, unsigned>>;
  EXPECT_EQ(readyAfter(*loop_, milliseconds(1000)), (Ready{{number, kReadable}}));
  loop_->forget(number);
}

// A connection refused by the peer (RST on loopback) is ready with an error.
TEST_P(EventLoopTest, RefusedConnectionIsReportedFailed) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  {
    // A port that was just free and has no listener.
    Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&sa), len), 0);
    ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
  }
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  ::fcntl(s.get(), F_SETFL, ::fcntl(s.get(), F_GETFL) | O_NONBLOCK);
  int rc = ::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), len);
  if (rc != 0 && errno == ECONNREFUSED) GTEST_SKIP() << "refused within connect()";
  ASSERT_TRUE(rc != 0 && errno == EINPROGRESS);
  ASSERT_TRUE(loop_->watch(s.get(), kWritable).ok());
  auto ready = readyAfter(*loop_, milliseconds(2000));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].first, s.get());
  EXPECT_NE(ready[0].second & kFailed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, EventLoopTest, ::testing::ValuesIn(EventLoop::forms()),
                         [](const auto& p) { return std::string(EventLoop::name(p.param)); });

TEST(EventLoop, FormsOfThisSystemOpen) {
  auto forms = EventLoop::forms();
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.back(), EventLoop::Form::poll);
#if defined(__linux__)
  EXPECT_EQ(forms.front(), EventLoop::Form::epoll);
  EXPECT_FALSE(EventLoop::open(EventLoop::Form::kqueue).ok());
#endif
}

}  // namespace
}  // namespace sitekit::net
