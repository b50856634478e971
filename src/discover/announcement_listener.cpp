#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "base/sync.h"
#include "discover/announce_throttle.h"
#include "discover/announcements.h"
#include "discover/dnssd_engine.h"
#include "discover/onvif_engine.h"
#include "discover/udp_discoverer.h"
#include "discover/upnp_engine.h"
#include "net/arrival.h"
#include "net/multicast.h"
#include "net/socket.h"

namespace sitekit::discover {
namespace {

using Clock = std::chrono::steady_clock;

// SSDP alives waiting for their description fetch (2 s at most each): a
// flood beyond them is dropped, never a task per datagram.
constexpr std::size_t kFetchQueue = 16;

}  // namespace

// The listener's parts. A named namespace, not an anonymous one: the
// listener's State holds them, and a unity build would otherwise give its
// fields types of internal linkage.
namespace listening {

enum class Protocol { mdns, ssdp, wsd };

struct Socket {
  Protocol protocol;
  std::string group;  // for logs: 224.0.0.251:5353
  net::Fd fd;
};

// An SSDP alive whose description is still to be fetched.
struct Fetch {
  Sender from;
  std::vector<std::uint8_t> data;
};

// One start's tasks and signals; the sockets outlive it.
struct Run {
  explicit Run(AnnouncementListener::Heard h) : heard(std::move(h)) {}
  AnnouncementListener::Heard heard;
  OneShot stop;
  Channel<Fetch> fetches{kFetchQueue};
  std::mutex heardMu;         // heard is called one at a time
  AnnounceThrottle throttle;  // the receiving task's own
  std::vector<std::thread> tasks;
};

}  // namespace listening

namespace {

const char* protocolName(listening::Protocol p) {
  switch (p) {
    case listening::Protocol::mdns:
      return "mDNS";
    case listening::Protocol::ssdp:
      return "SSDP";
    case listening::Protocol::wsd:
      return "WS-Discovery";
  }
  return "";
}

}  // namespace

struct AnnouncementListener::State {
  State(SearchScope s, SearchedNetworks n, bool o)
      : scope(std::move(s)), dnssd(n), upnp(n), onvif(std::move(n)), withOnvif(o) {}

  SearchScope scope;
  DnssdUDPEngine dnssd;
  UpnpUDPEngine upnp;
  OnvifUDPEngine onvif;
  bool withOnvif;

  std::vector<listening::Socket> sockets;  // open until the listener goes away
  std::vector<int> ifIndexes;              // the interfaces datagrams may arrive on

  std::mutex mu;                        // guards run and taskIds
  std::shared_ptr<listening::Run> run;  // the tasks started, until a stop joins them
  std::vector<std::thread::id> taskIds;
  std::mutex joinMu;  // one stop joins at a time; the others wait for it

  void receive(listening::Run& r);
  void fetch(listening::Run& r);
  void handle(listening::Run& r, const listening::Socket& s, const net::Arrival& a,
              std::span<const std::uint8_t> data);
  void deliver(listening::Run& r, Announcement a);
  std::size_t bufferSize(listening::Protocol p) const;
};

AnnouncementListener::AnnouncementListener(SearchScope scope, SearchedNetworks nets, bool onvif)
    : state_(std::make_unique<State>(std::move(scope), std::move(nets), onvif)) {}

AnnouncementListener::~AnnouncementListener() {
  stop();
}

void AnnouncementListener::openSockets() {
  State& st = *state_;
  if (!st.sockets.empty()) return;
  auto ifs = getInterfaces(st.scope);
  if (!ifs) {
    LOG_WARN("Not listening for announcements: {}", ifs.error().text());
    return;
  }
  st.ifIndexes.clear();
  for (const auto& itf : *ifs) st.ifIndexes.push_back(itf.index);
  struct Group {
    listening::Protocol protocol;
    UdpAddr addr;
    bool v6;
  };
  std::vector<Group> groups{{listening::Protocol::mdns, mdnsMCastAddrV4, false},
                            {listening::Protocol::mdns, mdnsMCastAddrV6, true},
                            {listening::Protocol::ssdp, ssdpMCastAddr, false}};
  if (st.withOnvif) {
    groups.push_back({listening::Protocol::wsd, wsdMCastAddrV4, false});
    groups.push_back({listening::Protocol::wsd, wsdMCastAddrV6, true});
  }
  for (const Group& g : groups) {
    auto fd = g.v6 ? net::listenMCastV6(g.addr.ip, g.addr.port, *ifs)
                   : net::listenMCastV4(g.addr.ip, g.addr.port, *ifs);
    if (!fd) {
      LOG_WARN("Not listening for {} announcements on {}: {}", protocolName(g.protocol),
               g.addr.str(), fd.error().text());
      continue;
    }
    LOG_DEBUG("Listening for {} announcements on {}", protocolName(g.protocol), g.addr.str());
    st.sockets.push_back({g.protocol, g.addr.str(), std::move(*fd)});
  }
}

Status AnnouncementListener::start(Heard heard) {
  State& st = *state_;
  std::lock_guard lock(st.mu);
  if (st.run) return makeError("the announcement listener runs already");
  if (st.sockets.empty()) return makeError("no announcement socket is open");
  auto r = std::make_shared<listening::Run>(std::move(heard));
  r->tasks.emplace_back([&st, r = r.get()] { st.receive(*r); });
  r->tasks.emplace_back([&st, r = r.get()] { st.fetch(*r); });
  st.taskIds.clear();
  for (const auto& t : r->tasks) st.taskIds.push_back(t.get_id());
  st.run = std::move(r);
  return {};
}

void AnnouncementListener::stop() {
  State& st = *state_;
  {
    std::lock_guard lock(st.mu);
    if (st.run) {
      st.run->stop.raise();
      st.run->fetches.closeAndClear();
    }
    // Called from heard: the task can't join itself; the next stop (the
    // destructor's at the latest) does.
    if (std::find(st.taskIds.begin(), st.taskIds.end(), std::this_thread::get_id()) !=
        st.taskIds.end()) {
      return;
    }
  }
  std::lock_guard join(st.joinMu);
  std::shared_ptr<listening::Run> r;
  {
    std::lock_guard lock(st.mu);
    r = std::move(st.run);
    st.taskIds.clear();
  }
  if (!r) return;
  for (auto& t : r->tasks) t.join();
}

std::size_t AnnouncementListener::State::bufferSize(listening::Protocol p) const {
  switch (p) {
    case listening::Protocol::mdns:
      return dnssd.receiveBufferSize();
    case listening::Protocol::ssdp:
      return upnp.receiveBufferSize();
    case listening::Protocol::wsd:
      return onvif.receiveBufferSize();
  }
  return 0;
}

void AnnouncementListener::State::receive(listening::Run& r) {
  std::vector<pollfd> fds{{r.stop.fd(), POLLIN, 0}};
  std::size_t most = 0;
  for (const listening::Socket& s : sockets) {
    fds.push_back({s.fd.get(), POLLIN, 0});
    most = std::max(most, bufferSize(s.protocol));
  }
  std::vector<std::uint8_t> buf(most);
  while (!r.stop.raised()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      LOG_WARN("Announcements: poll: {}", net::errnoText(errno));
      r.stop.waitFor(std::chrono::milliseconds(100));
      continue;
    }
    if (fds[0].revents != 0) break;
    // One datagram a ready socket a round: a flood on one port does not
    // keep the others waiting.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const listening::Socket& s = sockets[i - 1];
      std::span<std::uint8_t> into(buf.data(), bufferSize(s.protocol));
      auto got = net::readArrival(s.fd.get(), into);
      if (!got) {
        LOG_DEBUG("Error reading {} announcement: {}", protocolName(s.protocol),
                  got.error().text());
        continue;
      }
      if (!*got) continue;
      handle(r, s, **got, into.first((*got)->size));
    }
  }
}

void AnnouncementListener::State::handle(listening::Run& r, const listening::Socket& s,
                                         const net::Arrival& a,
                                         std::span<const std::uint8_t> data) {
  if (std::find(ifIndexes.begin(), ifIndexes.end(), a.via.index) == ifIndexes.end()) {
    LOG_DEBUG("Dropped {} datagram from {}: arrived on {} ({}), not searched",
              protocolName(s.protocol), a.from, a.via.name, a.via.index);
    return;
  }
  const Sender from{a.from, a.fromZone, a.via};
  std::optional<Announcement> heard;
  switch (s.protocol) {
    case listening::Protocol::mdns:
      heard = readMdnsAnnouncement(dnssd, from, data);
      break;
    case listening::Protocol::wsd:
      heard = readWsdAnnouncement(onvif, from, data);
      break;
    case listening::Protocol::ssdp: {
      auto kind = ssdpNotifyKind(data);
      if (!kind) return;
      if (*kind == Announcement::Kind::goodbye) {
        heard = readSsdpNotify(upnp, from, data);
        break;
      }
      // The alive's description is fetched by the fetching task; the
      // throttle counts it as passed now, so its repeats fetch nothing.
      if (!r.throttle.admit(true, "upnp", from.ip, Clock::now())) {
        LOG_DEBUG("Dropped SSDP alive from {}: a hello of it was read less than 2 s ago", from.ip);
        return;
      }
      if (!r.fetches.tryPush(listening::Fetch{from, {data.begin(), data.end()}})) {
        LOG_DEBUG("Dropped SSDP alive from {}: {} descriptions wait already", from.ip, kFetchQueue);
      }
      return;
    }
  }
  if (!heard) return;
  bool hello = heard->kind == Announcement::Kind::hello;
  if (!r.throttle.admit(hello, heard->method, from.ip, Clock::now())) {
    LOG_DEBUG(
        "Dropped {} {} from {}: {}", heard->method, hello ? "hello" : "goodbye", from.ip,
        hello ? "a hello of it was read less than 2 s ago" : "it said goodbye less than 2 s ago");
    return;
  }
  deliver(r, std::move(*heard));
}

void AnnouncementListener::State::fetch(listening::Run& r) {
  while (auto f = r.fetches.pop()) {
    LOG_DEBUG("Fetching the description that {}'s alive names", f->from.ip);
    auto heard = readSsdpNotify(upnp, f->from, f->data, r.stop.fd());
    if (heard) deliver(r, std::move(*heard));
  }
}

void AnnouncementListener::State::deliver(listening::Run& r, Announcement a) {
  std::lock_guard lock(r.heardMu);
  if (r.stop.raised()) return;
  if (a.kind == Announcement::Kind::hello) {
    LOG_DEBUG("Heard {} hello from {}", a.method, a.ip);
  } else {
    LOG_DEBUG("Heard {} goodbye from {} ({})", a.method, a.ip, a.identity);
  }
  r.heard(std::move(a));
}

}  // namespace sitekit::discover
