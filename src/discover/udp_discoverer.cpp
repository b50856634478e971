#include "discover/udp_discoverer.h"

#include <set>

#include "base/log.h"
#include "console/output.h"
#include "discover/search_interface.h"
#include "net/multicast.h"
#include "net/socket.h"

namespace sitekit::discover {

// The interfaces and sockets of a search (of every search, when kept).
struct UdpDiscoverer::Sockets {
  std::vector<net::NetInterface> interfaces;
  net::Fd udpConnV4;
  net::Fd udpConnV6;  // not opened when the engine has no IPv6 source
};

// What one init sets up. The tasks of the search share it with the
// discoverer; the sockets close when the last of them (and the discoverer,
// when it keeps them) lets go, so no task ever uses a descriptor number
// after it was closed.
struct UdpDiscoverer::Search {
  std::uint64_t generation = 0;
  std::shared_ptr<const Sockets> sockets;
  OneShot cancelListen;
  OneShot cancelSearch;
  OneShot cancelWait;
};

// What opening the sockets gave: the sockets, or the error and the text
// that the user sees for it.
struct UdpDiscoverer::Opened {
  Result<std::shared_ptr<const Sockets>> sockets;
  const char* failText = nullptr;
};

namespace {

void listenLoop(const UdpEngine& engine, const OneShot& cancel, int fd, RawDeviceQueue& q) {
  std::set<std::string> seen;  // this task's own
  while (!cancel.raised()) {
    LOG_INFO("Listening for UDP packets");
    auto got = net::receiveDatagram(fd, cancel.fd(), engine.receiveBufferSize());
    if (!got) {
      LOG_WARN("Error reading UDP packet: {}", got.error().text());
      continue;
    }
    if (!*got) continue;  // cancelled
    net::Datagram& dg = **got;
    LOG_INFO("Received response from: {}", dg.from);
    // The sender counts as seen before its datagram is processed: only its
    // first datagram is ever looked at, accepted or not.
    if (!seen.insert(dg.from).second) {
      LOG_INFO("Skipping already discovered device");
      continue;
    }
    auto rd = engine.processResponse(Sender{dg.from, dg.fromZone, dg.via}, dg.data);
    if (!rd) {
      LOG_WARN("Error processing response from {}: {}", dg.from, rd.error().text());
      continue;
    }
    offerRawDevice(q, std::move(*rd));
  }
}

}  // namespace

UdpDiscoverer::UdpDiscoverer(std::unique_ptr<const UdpEngine> engine, SearchScope scope)
    : engine_(std::move(engine)), scope_(std::move(scope)) {}
UdpDiscoverer::~UdpDiscoverer() = default;

std::string UdpDiscoverer::name() const { return engine_->name(); }

void UdpDiscoverer::abort() { shutdown(); }

std::vector<net::NetInterface> usableInterfaces(const std::vector<net::NetInterface>& ifs) {
  std::vector<net::NetInterface> out;
  for (const auto& itf : ifs) {
    LOG_DEBUG("Checking interface: {} ({})", itf.name, itf.index);
    if (!itf.up) {
      LOG_DEBUG("Excluding down interface: {} ({})", itf.name, itf.index);
    } else if (itf.loopback) {
      LOG_DEBUG("Excluding loopback interface: {} ({})", itf.name, itf.index);
    } else if (itf.multicast) {
      out.push_back(itf);
    } else {
      LOG_DEBUG("Excluding non-multicast interface: {} ({})", itf.name, itf.index);
    }
  }
  return out;
}

Result<std::vector<net::NetInterface>> getInterfaces(const SearchScope& scope) {
  auto all = net::listInterfaces();
  SITEKIT_TRY(all);
  std::vector<net::NetInterface> out = usableInterfaces(*all);
  if (const std::string& only = scope.interface; !only.empty()) {
    std::erase_if(out, [&](const net::NetInterface& i) { return i.name != only; });
    LOG_INFO("Using interface {} only (--interface)", only);
  }
  return out;
}

UdpDiscoverer::Opened UdpDiscoverer::openSearch() const {
  auto s = std::make_shared<Sockets>();

  auto ifs = getInterfaces(scope_);
  if (ifs) s->interfaces = std::move(*ifs);
  LOG_DEBUG("Interfaces: {}", net::interfacesText(s->interfaces));
  if (!ifs) return {ifs.error(), "Error retrieving network interfaces"};

  UdpAddr src4 = engine_->getSrcAddrV4();
  auto v4 = net::listenMCastV4(src4.ip, src4.port, s->interfaces);
  if (!v4) return {v4.error(), "Error setting up V4 socket"};
  s->udpConnV4 = std::move(*v4);
  if (engine_->getBroadcastAddrV4()) {
    if (Status st = net::allowBroadcast(s->udpConnV4.get()); !st) {
      return {st.error(), "Error setting up V4 socket"};
    }
  }

  if (auto src6 = engine_->getSrcAddrV6()) {
    // On failure the IPv4 socket closes with s.
    auto v6 = net::listenMCastV6(src6->ip, src6->port, s->interfaces);
    if (!v6) return {v6.error(), "Error setting up V6 socket"};
    s->udpConnV6 = std::move(*v6);
  }
  return {std::shared_ptr<const Sockets>(std::move(s))};
}

void UdpDiscoverer::openSockets(SocketLife life) {
  std::lock_guard lock(sm_);
  opened_ = std::make_unique<Opened>(openSearch());
  keep_ = life == SocketLife::everySearch;
}

Result<std::shared_ptr<UdpDiscoverer::Search>> UdpDiscoverer::init() {
  std::lock_guard lock(sm_);
  if (initialized_) return makeError("already initialized");
  // Kept sockets serve every search; else those opened ahead serve this
  // one, or it opens its own.
  Opened o = keep_ && opened_ ? *opened_ : opened_ ? std::move(*opened_) : openSearch();
  if (!keep_) opened_.reset();
  if (!o.sockets) {
    LOG_ERROR("{}", o.sockets.error().text());
    console::print(console::FmtFail, o.failText);
    return o.sockets.error();
  }
  auto s = std::make_shared<Search>();  // three new, lowered signals
  s->sockets = std::move(*o.sockets);
  if (keep_) {
    // What came in since the last search (answers to it, other hosts'
    // traffic) is not an answer to this one.
    std::size_t stale = net::discardQueued(s->sockets->udpConnV4.get());
    if (s->sockets->udpConnV6) stale += net::discardQueued(s->sockets->udpConnV6.get());
    if (stale > 0) LOG_DEBUG("Dropped {} datagrams queued since the last search", stale);
  }

  // Only a log line: no firewall setting is changed.
  LOG_INFO("Adding firewall exception");
  (void)net::getLocalPort(s->sockets->udpConnV4.get());

  s->generation = ++generation_;
  current_ = s;
  initialized_ = true;
  return s;
}

void UdpDiscoverer::shutdown(std::optional<std::uint64_t> generation) {
  std::lock_guard lock(sm_);
  if (!initialized_ || (generation && *generation != current_->generation)) return;
  LOG_INFO("Closing sockets");
  std::shared_ptr<Search> s = std::move(current_);
  s->cancelListen.raise();
  s->cancelSearch.raise();
  s->cancelWait.raise();
  LOG_INFO("Removing firewall exception");
  (void)net::getLocalPort(s->sockets->udpConnV4.get());
  initialized_ = false;
  // s goes here; the sockets close now, or when the last task has ended.
}

std::thread UdpDiscoverer::listenForResponses(std::shared_ptr<Search> s, int fd,
                                              RawDeviceQueue& q) {
  LOG_INFO("Listening for responses");
  return std::thread([this, s = std::move(s), fd, &q] {
    listenLoop(*engine_, s->cancelListen, fd, q);
  });
}

std::thread UdpDiscoverer::issueSearchRequests(std::shared_ptr<Search> s,
                                               std::vector<std::vector<std::uint8_t>> requests) {
  return std::thread([this, s = std::move(s), cycle = std::move(requests)]() mutable {
    const UdpAddr dest4 = engine_->getDestAddrV4();
    const std::optional<UdpAddr> dest6 = engine_->getDestAddrV6();
    const std::optional<UdpAddr> broadcast = engine_->getBroadcastAddrV4();
    std::chrono::steady_clock::duration pause = engine_->firstPause();
    for (int sent = 0; !s->cancelSearch.raised(); ++sent) {
      if (engine_->searchCycles() != 0 && sent == engine_->searchCycles()) break;
      LOG_INFO("Issuing search requests");
      for (const auto& req : cycle) {
        Status st = net::multicastV4(req, 0, dest4.ip, dest4.port, s->sockets->udpConnV4.get(), s->sockets->interfaces);
        if (!st) LOG_ERROR("Error sending V4 search request: {}", st.error().text());
        if (broadcast) {
          st = net::multicastV4(req, 0, broadcast->ip, broadcast->port, s->sockets->udpConnV4.get(),
                                s->sockets->interfaces);
          if (!st) LOG_ERROR("Error sending V4 broadcast search request: {}", st.error().text());
        }
        if (dest6 && s->sockets->udpConnV6) {
          st = net::multicastV6(req, 0, dest6->ip, dest6->port, s->sockets->udpConnV6.get(), s->sockets->interfaces);
          if (!st) LOG_ERROR("Error sending V6 search request: {}", st.error().text());
        }
      }
      s->cancelWait.waitFor(pause);
      pause *= 2;
      if (engine_->newRequestsEachCycle()) {
        auto fresh = engine_->createSearchRequests();
        if (fresh) {
          cycle = std::move(*fresh);
        } else {
          LOG_ERROR("Error creating search requests: {}", fresh.error().text());
        }
      }
    }
  });
}

Status UdpDiscoverer::discover(RawDeviceQueue& q) {
  auto started = init();
  if (!started) return started.error();
  std::shared_ptr<Search> s = std::move(*started);
  const std::uint64_t generation = s->generation;

  std::vector<std::thread> tasks;
  tasks.push_back(listenForResponses(s, s->sockets->udpConnV4.get(), q));
  if (s->sockets->udpConnV6) tasks.push_back(listenForResponses(s, s->sockets->udpConnV6.get(), q));

  auto requests = engine_->createSearchRequests();
  if (!requests) {
    // The listen tasks end before the run can close its queue.
    s.reset();
    shutdown(generation);
    for (auto& t : tasks) t.join();
    return requests.error();
  }
  tasks.push_back(issueSearchRequests(std::move(s), std::move(*requests)));

  // Counted like the other tasks: discover lasts until it has fired, even
  // when an abort has ended the search before.
  std::thread timeout([this, generation] {
    std::this_thread::sleep_for(searchDuration);
    LOG_INFO("Search timeout hit. Shutting down...");
    shutdown(generation);
  });
  timeout.join();
  for (auto& t : tasks) t.join();
  return {};
}

}  // namespace sitekit::discover
