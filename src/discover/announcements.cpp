#include "discover/announcements.h"

#include <algorithm>
#include <string_view>

#include "base/log.h"
#include "base/text.h"
#include "discover/dnssd_engine.h"
#include "discover/onvif_engine.h"
#include "discover/upnp_engine.h"
#include "net/dns_message.h"
#include "net/http_message.h"

namespace sitekit::discover {
namespace {

namespace dns = net::dns;

// An identity longer than this is cut: it only names the goodbye in logs.
constexpr std::size_t kMaxIdentity = 256;

Announcement goodbye(const Sender& from, std::string_view identity, const char* method) {
  Announcement a;
  a.kind = Announcement::Kind::goodbye;
  a.ip = from.ip;
  a.identity = std::string(utf8Prefix(identity, kMaxIdentity));
  a.method = method;
  return a;
}

Announcement hello(RawDevicePtr rd, const char* method) {
  Announcement a;
  a.kind = Announcement::Kind::hello;
  a.ip = rd->getIP();
  a.device = std::move(rd);
  a.method = method;
  return a;
}

// Whether name is a service type of serviceTypes() (a PTR's owner) or an
// instance of one (an SRV's or a TXT's owner: "<instance>.<type>").
bool ofKnownType(std::string_view name) {
  for (const auto& [type, vendor] : serviceTypes()) {
    if (name == type) return true;
    if (name.size() > type.size() && name.ends_with(type) &&
        name[name.size() - type.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool isKnownTypePtr(const dns::Record& rr) {
  return rr.type == dns::TypePTR && serviceTypes().contains(rr.name);
}

// The header of a NOTIFY with NTS ssdp:alive or ssdp:byebye, and which.
struct Notify {
  Announcement::Kind kind;
  net::HttpRequest request;
};

std::optional<Notify> readNotify(std::span<const std::uint8_t> data) {
  auto req = net::readHttpRequest(data);
  if (!req) {
    LOG_DEBUG("SSDP datagram not read: {}", req.error().text());
    return std::nullopt;
  }
  // Methods are case-sensitive (RFC 7230 3.1.1); NTS values are taken in
  // any case, as header names are.
  if (req->method != "NOTIFY" || req->target != "*") return std::nullopt;
  std::string nts = lowerAscii(req->header("NTS").value_or(""));
  if (nts == "ssdp:alive") return Notify{Announcement::Kind::hello, std::move(*req)};
  if (nts == "ssdp:byebye") return Notify{Announcement::Kind::goodbye, std::move(*req)};
  LOG_DEBUG("SSDP NOTIFY with NTS \"{}\" ignored", terminalSafe(nts));
  return std::nullopt;
}

}  // namespace

std::optional<Announcement> readMdnsAnnouncement(const DnssdUDPEngine& engine, const Sender& from,
                                                 std::span<const std::uint8_t> data) {
  auto m = dns::decodeMessage(data);
  if (!m) {
    LOG_DEBUG("mDNS datagram from {} not read: {}", from.ip, m.error().text());
    return std::nullopt;
  }
  // Queries (QR clear) and other opcodes are no announcement (RFC 6762 §18.2, §18.3).
  if ((m->header.flags & dns::FlagQR) == 0 || m->header.opcode() != 0) return std::nullopt;

  // RFC 6762 §10.1: a record sent with TTL 0 is withdrawn. The device
  // leaves when every record of a known type it sent is withdrawn.
  bool known = false;
  bool live = false;
  std::string identity;
  for (const auto* section : {&m->answers, &m->additionals}) {
    for (const auto& rr : *section) {
      if (!ofKnownType(rr.name)) continue;
      known = true;
      if (rr.ttl != 0) {
        live = true;
      } else if (identity.empty()) {
        const auto* ptr = rr.as<dns::NameData>();
        identity = ptr != nullptr && rr.type == dns::TypePTR ? ptr->target : rr.name;
      }
    }
  }
  if (!known) return std::nullopt;
  if (!live) return goodbye(from, identity, "dnssd");

  // A hello of what is still true: the withdrawn records (another instance
  // going, say) tell nothing of the device. Nor do the PTRs of other names
  // that an announcement carries beside its service's (the service type
  // enumeration of RFC 6763 §9, the reverse lookup of its address): the
  // engine reads a PTR of an unknown type as clearing the vendor, which a
  // search's answer never holds but avahi's announcement does.
  dns::Message alive = std::move(*m);
  for (auto* section : {&alive.answers, &alive.additionals}) {
    std::erase_if(*section, [](const dns::Record& rr) {
      return rr.ttl == 0 || (rr.type == dns::TypePTR && !serviceTypes().contains(rr.name));
    });
  }
  // The PTR names the vendor and the instance; a response without one (a
  // TXT update, RFC 6762 §8.4) would make a device of no known type.
  if (std::none_of(alive.answers.begin(), alive.answers.end(), isKnownTypePtr)) {
    LOG_DEBUG("mDNS response from {} without a PTR of a known service type answered", from.ip);
    return std::nullopt;
  }
  auto rd = engine.deviceFrom(from, alive);
  if (!rd) {
    LOG_DEBUG("mDNS response from {} not read: {}", from.ip, rd.error().text());
    return std::nullopt;
  }
  return hello(std::move(*rd), "dnssd");
}

std::optional<Announcement::Kind> ssdpNotifyKind(std::span<const std::uint8_t> data) {
  auto n = readNotify(data);
  if (!n) return std::nullopt;
  return n->kind;
}

std::optional<Announcement> readSsdpNotify(const UpnpUDPEngine& engine, const Sender& from,
                                           std::span<const std::uint8_t> data, int cancelFd) {
  auto n = readNotify(data);
  if (!n) return std::nullopt;
  if (n->kind == Announcement::Kind::goodbye) {
    return goodbye(from, n->request.header("USN").value_or(""), "upnp");
  }
  auto rd = engine.describedDevice(from, n->request.headers, cancelFd);
  if (!rd) {
    LOG_DEBUG("SSDP alive from {} not read: {}", from.ip, rd.error().text());
    return std::nullopt;
  }
  return hello(std::move(*rd), "upnp");
}

std::optional<Announcement> readWsdAnnouncement(const OnvifUDPEngine& engine, const Sender& from,
                                                std::span<const std::uint8_t> data) {
  std::string_view doc(reinterpret_cast<const char*>(data.data()), data.size());
  auto n = decodeHelloBye(doc);
  if (!n) {
    LOG_DEBUG("WS-Discovery datagram from {} not read: {}", from.ip, n.error().text());
    return std::nullopt;
  }
  if (n->bye) return goodbye(from, n->match.endpoint, "onvif");
  return hello(engine.deviceFrom(from, std::move(n->match)), "onvif");
}

}  // namespace sitekit::discover
