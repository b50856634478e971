#include "discover/ping_discoverer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "console/output.h"
#include "discover/ping_targets.h"
#include "net/address.h"
#include "net/arrival.h"
#include "net/icmp.h"
#include "net/random.h"
#include "net/socket.h"

namespace sitekit::discover {

// One sweep's state. A sweep that was shut down keeps its own signals, so
// its late time-out can never touch a newer sweep.
struct PingDiscoverer::Sweep {
  // Guarded by sm_; dropped by shutdown. Every task holds its own copy, so
  // the descriptor is closed exactly once, when the last user lets go: no
  // task can ever use its number after the close.
  std::shared_ptr<const net::Fd> conn;
  // Guarded by sm_ (the pointer); made by issueEchoRequests.
  std::unique_ptr<Channel<IPv4>> addrs;
  OneShot cancelListen;
  OneShot cancelSearch;
  // Which address is asked when: filled by issueEchoRequests, told of the
  // replies by the listener, consulted by the senders and the repeater.
  EchoSchedule schedule{pingMaxRequests, pingAnswerTime};
  // The questions by ARP; null where the link is not Ethernet or the
  // system has no endpoint. Set by init, bound by issueEchoRequests.
  std::shared_ptr<SweepArp> arp;
  // The addresses whose echo replies were offered (the listener's alone
  // until it is joined), and where their ARP answers are found once the
  // sweep has ended.
  std::set<std::string> echoed;
  std::shared_ptr<ArpBook> book = std::make_shared<ArpBook>();
  // The listener, the senders and the time-out; only the discover task
  // starts and joins them.
  std::vector<std::thread> tasks;
};

namespace {

// Every request of a sweep, a repeat too, carries the same sequence number:
// a reply counts by its source address alone, so nothing would read another.
constexpr std::uint16_t pingSequence = 1;
// The identifier is drawn evenly from 0 to 65534.
constexpr std::uint32_t maxPingIdentifier = 65534;

// Starts body as one of the sweep's tasks; false (logged) when the system
// can't start another thread.
template <typename F>
bool startTask(std::vector<std::thread>& tasks, F body) {
  try {
    tasks.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    LOG_ERROR("Error starting ping task: {}", e.what());
    return false;
  }
}

Result<net::Fd> openIcmpSocket() {
  auto fd = net::openSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (!fd) return makeError("raw ICMP socket on 0.0.0.0: {}", fd.error().text());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return makeError("raw ICMP socket on 0.0.0.0: bind: {}", net::errnoText(errno));
  }
  if (Status st = net::askArrivalInterface(fd->get(), AF_INET); !st) {
    return makeError("raw ICMP socket on 0.0.0.0: {}", st.error().text());
  }
  return fd;
}

enum class SendOutcome { sent, cancelled };

// Sends one datagram; while the socket's send buffer is full (requests held
// back by unresolved neighbours count against it) it waits for room or for
// cancel. The system's error when it refuses.
Result<SendOutcome> sendUnlessCancelled(const net::Fd& conn, std::span<const std::uint8_t> msg,
                                        const sockaddr_in& to, const OneShot& cancel) {
  for (;;) {
    if (::sendto(conn.get(), msg.data(), msg.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
      return SendOutcome::sent;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return Error(net::errnoText(err));
    pollfd fds[2] = {{conn.get(), POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return Error(net::errnoText(errno));
    if (fds[1].revents != 0) return SendOutcome::cancelled;
  }
}

void runSender(std::shared_ptr<const net::Fd> conn, Channel<IPv4>& addrs, const OneShot& cancel,
               std::uint16_t identifier, EchoSchedule& schedule, const SweepArp* arp) {
  if (!conn) return;  // shut down before the senders started
  while (!cancel.raised()) {
    auto ip = addrs.pop();  // shutdown empties and closes the queue
    if (!ip) return;
    std::string text = ipv4Text(*ip);
    auto request = net::marshalEcho({net::icmpEchoRequest, identifier, pingSequence, {}});
    if (!request) {
      LOG_ERROR("Error marshaling ping for {}: {}", text, request.error().text());
      continue;
    }
    // A repeat whose address answered meanwhile, or that would leave no
    // time for an answer, is not sent.
    if (!schedule.claim(*ip, EchoSchedule::Clock::now() + pingSendPause)) continue;
    LOG_INFO("Pinging address: {}", text);
    if (cancel.waitFor(pingSendPause)) return;
    if (arp != nullptr) arp->ask(*ip);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr, ip->data(), 4);
    auto at = EchoSchedule::Clock::now();
    auto sent = sendUnlessCancelled(*conn, *request, to, cancel);
    if (!sent) {
      // The socket hands an asynchronous error of an earlier request (host
      // unreachable once a neighbour went unanswered) to the next send,
      // whatever its address, and that send does not leave. Once more: a
      // second refusal is this request's own.
      LOG_DEBUG("Error on the ping socket before sending to {}: {}", text, sent.error().text());
      sent = sendUnlessCancelled(*conn, *request, to, cancel);
    }
    if (!sent) {
      // A repeat is refused where the neighbour went unanswered meanwhile
      // (no ARP reply: the address is not on the link); only a first
      // request's refusal is worth a warning.
      if (schedule.requests(*ip) == 0) {
        LOG_WARN("Error sending ping for {}: {}", text, sent.error().text());
      } else {
        LOG_DEBUG("Not pinging {} again: {}", text, sent.error().text());
      }
      schedule.refused(*ip);
    } else if (*sent == SendOutcome::cancelled) {
      return;
    } else {
      schedule.sent(*ip, at);
    }
  }
}

// Queues the silent addresses again as the schedule finds them due, in
// ascending order, and closes the queue once none may be asked again. The
// senders' pause still paces every request, a repeat as a first one.
void runRepeater(Channel<IPv4>& addrs, const OneShot& cancel, EchoSchedule& schedule) {
  while (!cancel.waitFor(pingSendPause)) {
    auto now = EchoSchedule::Clock::now();
    if (schedule.finished(now)) break;
    std::vector<IPv4> again = schedule.due(now);
    if (again.empty()) continue;
    LOG_DEBUG("Pinging {} silent IPs again", again.size());
    for (const IPv4& ip : again) addrs.tryPush(ip);
  }
  addrs.close();
}

void runListener(std::shared_ptr<const net::Fd> conn, const OneShot& cancel, RawDeviceQueue& q,
                 EchoSchedule& schedule, std::set<std::string>& seen,
                 const std::shared_ptr<const ArpBook>& book) {
  if (!conn) return;
  while (!cancel.raised()) {
    pollfd fds[2] = {{conn->get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno != EINTR) LOG_WARN("Error reading ICMP packet: {}", net::errnoText(errno));
      continue;
    }
    if (fds[1].revents != 0 || fds[0].revents == 0) continue;
    std::vector<std::uint8_t> buf(icmpReceiveBufferSize);
    auto got = net::readArrival(conn->get(), buf);
    if (!got) {
      LOG_WARN("Error reading ICMP packet: {}", got.error().text());
      continue;
    }
    if (!*got) continue;
    const net::Arrival& a = **got;
    Sender from{a.from, a.fromZone, a.via};
    if (processIcmpPacket(from, std::span(buf.data(), a.size), seen, q, book)) {
      IPv4 addr{};
      if (auto ip16 = net::parseIP16(a.from)) std::memcpy(addr.data(), ip16->data() + 12, 4);
      schedule.answered(addr);
    }
  }
}

// Once the sweep has ended: the MACs of every host it found go into book,
// for the echo replies already offered; the hosts that answered ARP alone
// are offered to q, ascending, each with its MACs; the proxies whose
// answers counted for nothing are logged. An echo reply is offered as it
// comes, so that a flood of other methods' answers, which can fill the
// run's queue later in the search, never costs a host that answered a ping.
void offerFindings(const std::set<std::string>& echoed, const SweepArp* arp, ArpBook& book,
                   RawDeviceQueue& q) {
  std::set<IPv4> icmp;
  for (const std::string& text : echoed) {
    IPv4 ip{};
    if (::inet_pton(AF_INET, text.c_str(), ip.data()) == 1) icmp.insert(ip);
  }
  if (arp == nullptr) return;
  SweepFindings found = arp->sightings().conclude(icmp);
  for (const ProxyArp& p : found.proxies) {
    LOG_INFO("Proxy ARP: {} answered for {} addresses; only those that answer ICMP count", p.mac,
             p.addresses);
  }
  book.fill(found.hosts);
  for (SweepHost& h : found.hosts) {
    if (h.macs.size() > 1) {
      LOG_INFO("Address conflict: {} answered by {} MACs", ipv4Text(h.ip), h.macs.size());
    }
    if (icmp.count(h.ip) != 0) continue;
    LOG_INFO("Found by ARP alone: {}", ipv4Text(h.ip));
    auto rd = std::make_unique<BaseRawDevice>(Sender(ipv4Text(h.ip), {}, arp->link()));
    rd->macs = std::move(h.macs);
    offerRawDevice(q, std::move(rd));
  }
}

}  // namespace

bool processIcmpPacket(const Sender& from, std::span<const std::uint8_t> packet,
                       std::set<std::string>& seen, RawDeviceQueue& q,
                       const std::shared_ptr<const ArpBook>& book) {
  const std::string& ip = from.ip;
  // A raw socket hands over the IPv4 header on Linux and on macOS alike.
  auto msg = net::parseIcmpV4(packet, net::IcmpFraming::withIPv4Header);
  if (!msg) {
    LOG_DEBUG("Ignoring unreadable ICMP packet from {}: {}", ip, msg.error().text());
    return false;
  }
  if (msg->type != net::icmpEchoReply) {
    LOG_DEBUG("Ignoring ICMP reply from {} of type: {}", ip, net::icmpTypeName(msg->type));
    return false;
  }
  // Any echo reply counts, whatever its identifier: a reply to another
  // program's ping also proves the address is alive.
  LOG_INFO("Processing ICMP echo reply from: {}", ip);
  if (!seen.insert(ip).second) {
    LOG_INFO("Skipping already discovered device");
    return true;
  }
  auto rd = std::make_unique<BaseRawDevice>(from);
  rd->arpBook = book;
  offerRawDevice(q, std::move(rd));
  return true;
}

PingDiscoverer::PingDiscoverer(SearchScope scope) : scope_(std::move(scope)) {}
PingDiscoverer::~PingDiscoverer() = default;

void PingDiscoverer::abort() {
  shutdown();
}

void PingDiscoverer::openSockets(SocketLife life) {
  std::lock_guard lock(sm_);
  opened_ = openIcmpSocket();
  openedArp_ = SweepArp::open();
  keep_ = life == SocketLife::everySearch;
  if (!keep_) return;
  if (*opened_) {
    keptConn_ = std::make_shared<const net::Fd>(std::move(**opened_));
    opened_.reset();
  }
  if (*openedArp_) {
    keptArp_ = std::move(**openedArp_);
    openedArp_.reset();
  }
}

Status PingDiscoverer::discover(RawDeviceQueue& q) {
  auto started = init();
  if (!started) return started.error();
  std::shared_ptr<Sweep> s = std::move(*started);
  auto joinAll = [&] {
    for (auto& t : s->tasks) t.join();
  };

  listenForResponses(*s, q);
  if (Status st = issueEchoRequests(*s); !st) {
    shutdown(s.get());
    joinAll();  // the listener ends at once; its socket closes before we return
    return st;
  }

  // The time-out runs even when the sweep was aborted earlier, so discover
  // always lasts the whole search time.
  Sweep* sp = s.get();
  auto timeout = [this, sp] {
    std::this_thread::sleep_for(pingSearchTime);
    LOG_INFO("Search timeout hit. Shutting down...");
    shutdown(sp);
  };
  if (!startTask(s->tasks, timeout)) timeout();
  joinAll();
  offerFindings(s->echoed, s->arp.get(), *s->book, q);
  return {};
}

Result<std::shared_ptr<PingDiscoverer::Sweep>> PingDiscoverer::init() {
  std::lock_guard lock(sm_);
  if (initialized_) return makeError("already initialized");
  auto s = std::make_shared<Sweep>();
  if (keep_) {
    // The kept sockets, or why they could not be opened, serve every sweep.
    if (!keptConn_) {
      Error e = opened_ && !*opened_ ? opened_->error() : makeError("no ICMP socket");
      LOG_ERROR("{}", e.text());
      console::print(console::FmtFail, "Error setting up socket");
      return e;
    }
    s->conn = keptConn_;
    // Echo replies to the last sweep and other hosts' ICMP since then.
    if (std::size_t stale = net::discardQueued(keptConn_->get()); stale > 0) {
      LOG_DEBUG("Dropped {} ICMP messages queued since the last sweep", stale);
    }
    s->arp = keptArp_;
    if (!s->arp) LOG_INFO("Not asking by ARP: no ARP endpoint");
  } else {
    Result<net::Fd> conn = opened_ ? std::move(*opened_) : openIcmpSocket();
    opened_.reset();
    if (!conn) {
      LOG_ERROR("{}", conn.error().text());
      console::print(console::FmtFail, "Error setting up socket");
      return conn.error();
    }
    s->conn = std::make_shared<const net::Fd>(std::move(*conn));
    auto arp = openedArp_ ? std::move(*openedArp_) : SweepArp::open();
    openedArp_.reset();
    if (arp) {
      s->arp = std::move(*arp);
    } else {
      LOG_INFO("Not asking by ARP: {}", arp.error().text());
    }
  }
  sweep_ = s;
  initialized_ = true;
  return s;
}

void PingDiscoverer::shutdown(const Sweep* only) {
  std::lock_guard lock(sm_);
  if (!initialized_ || (only != nullptr && only != sweep_.get())) return;
  LOG_INFO("Closing socket");
  // The discoverer lets go of the sweep: its signals (two pipes) and its
  // queue go once discover, which holds it until every task has ended,
  // returns.
  std::shared_ptr<Sweep> s = std::move(sweep_);
  // The socket closes as soon as the tasks, woken below, have let go of it.
  s->conn.reset();
  s->cancelListen.raise();
  s->cancelSearch.raise();
  if (s->addrs) s->addrs->closeAndClear();
  initialized_ = false;
}

std::shared_ptr<const net::Fd> PingDiscoverer::socketOf(const Sweep& s) {
  std::lock_guard lock(sm_);
  return s.conn;
}

void PingDiscoverer::listenForResponses(Sweep& s, RawDeviceQueue& q) {
  LOG_INFO("Listening for responses");
  startTask(s.tasks, [conn = socketOf(s), &s, &q]() mutable {
    runListener(std::move(conn), s.cancelListen, q, s.schedule, s.echoed, s.book);
  });
}

Status PingDiscoverer::issueEchoRequests(Sweep& s) {
  LOG_INFO("Issuing echo requests");
  auto list = getAllLocalNetIPs(maxPingIPs, scope_);
  if (!list) return list.error();
  if (list->truncated) {
    console::print(console::FmtWarn,
                   fmt::format("\rNetwork too large. Limiting pings to {} IPs.\n", maxPingIPs));
  }
  auto identifier = static_cast<std::uint16_t>(net::pseudoRandom(maxPingIdentifier));
  if (s.arp && s.arp->bind(*list)) {
    startTask(s.tasks, [arp = s.arp, &s] { arp->listen(s.cancelListen); });
  } else {
    s.arp.reset();
  }

  // Room for every address, so queueing never waits.
  auto addrs = std::make_unique<Channel<IPv4>>(list->ips.size());
  Channel<IPv4>& queue = *addrs;
  {
    std::lock_guard lock(sm_);
    s.addrs = std::move(addrs);
  }
  for (int i = 0; i < pingSenderCount; ++i) {
    startTask(s.tasks, [conn = socketOf(s), &queue, &s, identifier]() mutable {
      runSender(std::move(conn), queue, s.cancelSearch, identifier, s.schedule, s.arp.get());
    });
  }
  LOG_INFO("Pinging {} IPs\n", list->ips.size());
  // The search ends pingSearchTime after the addresses are queued.
  s.schedule.start(list->ips, EchoSchedule::Clock::now() + pingSearchTime);
  for (const IPv4& ip : list->ips) queue.tryPush(ip);
  // The repeater closes the queue once no address may be asked again.
  if (!startTask(s.tasks, [&queue, &s] { runRepeater(queue, s.cancelSearch, s.schedule); })) {
    queue.close();
  }
  return {};
}

}  // namespace sitekit::discover
