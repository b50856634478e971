#include "sitetest/dhcp_servers.h"

#include <sys/socket.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "net/address.h"
#include "net/deadline.h"
#include "sitetest/dhcp.h"
#include "sitetest/dhcp_socket.h"

namespace sitekit::sitetest {
namespace {

constexpr std::uint8_t optServerIdentifier = 54;  // RFC 2132 §9.7
constexpr std::size_t yiaddrOffset = 16;

std::string dotted(const std::uint8_t* a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

}  // namespace

Finding judgeOffers(const std::vector<DHCPServerOffer>& offers, bool pastBound) {
  Finding f;
  for (const auto& o : offers) {
    f.details.push_back(
        model::TestDetail{{"server", o.server},
               {"identified_by", o.fromOption54 ? "server identifier" : "sender address"},
               {"offered", o.offered}});
  }
  const std::size_t total = offers.size() + (pastBound ? 1 : 0);
  if (total == 0) {
    f.verdict = Verdict::fail;
    f.reason = "no DHCP server answered";
  } else if (total > 1) {
    f.verdict = Verdict::warn;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < offers.size() && i < dhcpServersShown; ++i) {
      named.push_back(fmt::format("{} offered {}", offers[i].server, offers[i].offered));
    }
    if (pastBound) {
      f.reason = fmt::format("more than {} DHCP servers answered: {} and more not shown",
                             offers.size(), fmt::join(named, ", "));
    } else {
      f.reason = fmt::format("{} DHCP servers answered: {}", total, fmt::join(named, ", "));
      if (total > named.size())
        f.reason += fmt::format(" and {} more not shown", total - named.size());
    }
  }
  return f;
}

Finding surveyDHCPServersOn(int fd, const sockaddr_in& to, std::chrono::milliseconds window) {
  const std::vector<std::uint8_t> req = createRequest();
  const auto reqXId = std::span(req).subspan(4, 4);
  if (Status st = sendDatagram(fd, req, to); !st) {
    return Finding{Verdict::fail, st.error().text(), {}};
  }
  // Every offer for this request until the window closes; one entry per
  // server (the first offer of each), in the order they answered.
  std::vector<DHCPServerOffer> offers;
  std::set<std::string> seen;
  bool pastBound = false;
  const net::Deadline deadline = std::chrono::steady_clock::now() + window;
  std::vector<std::uint8_t> buf(DHCPMaxPktSize);
  for (;;) {
    sockaddr_storage from{};
    auto n = net::recvUntil(fd, buf, deadline, &from);
    if (!n) {
      LOG_ERROR("{}", n.error().text());
      break;
    }
    if (!*n) break;
    auto opts = parseResponse(buf, **n, reqXId);
    if (!opts || **n < yiaddrOffset + 4) continue;
    DHCPServerOffer o;
    auto id = opts->find(optServerIdentifier);
    o.fromOption54 = id != opts->end() && id->second.size() == 4;
    o.server = o.fromOption54 ? dotted(id->second.data())
                              : net::ipText(reinterpret_cast<const sockaddr*>(&from));
    o.offered = dotted(buf.data() + yiaddrOffset);
    if (seen.count(o.server) != 0) continue;
    if (seen.size() >= dhcpServersTracked) {
      // A flood: servers no longer told apart (nor their repeated offers
      // counted as servers); the count says "more than".
      pastBound = true;
      continue;
    }
    LOG_INFO("DHCP server {} offered {}", o.server, o.offered);
    seen.insert(o.server);
    offers.push_back(std::move(o));
  }
  return judgeOffers(offers, pastBound);
}

Finding surveyDHCPServers() {
  auto fd = DHCPSocket::TakeSpare();
  if (!fd) return Finding{Verdict::fail, fd.error().text(), {}};
  const sockaddr_in to = DHCPServerSockaddr();
  LOG_INFO("Looking for DHCP servers for {}", fmt::format("{}s", dhcpOfferWindow.count()));
  return surveyDHCPServersOn(fd->get(), to, dhcpOfferWindow);
}

}  // namespace sitekit::sitetest
