#include "discover/dnssd_engine.h"

#include <algorithm>

#include "base/log.h"
#include "net/address.h"
#include "net/dns_message.h"
#include "net/random.h"

namespace sitekit::discover {
namespace {

namespace dns = net::dns;

std::vector<std::string> splitAll(const std::string& s, char sep) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == sep) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

void readPTR(const dns::Record& rr, const dns::NameData& ptr, DnssdDeviceInfo& info) {
  auto it = serviceTypes().find(rr.name);
  // A PTR record of an unknown type clears a vendor found before.
  info.Manufacturer = it == serviceTypes().end() ? "" : it->second;
  if (info.Manufacturer.empty()) {
    LOG_WARN("Ignoring unknown DNS-SD service type: {}", rr.name);
    return;
  }
  // <instance>.<service type>: the instance label, unescaped by dropping
  // every backslash (a \DDD escape keeps its digits).
  std::string instance = ptr.target;
  std::string suffix = "." + rr.name;
  if (instance.size() >= suffix.size() &&
      instance.compare(instance.size() - suffix.size(), suffix.size(), suffix) == 0) {
    instance.resize(instance.size() - suffix.size());
  }
  std::erase(instance, '\\');
  info.InstanceName = std::move(instance);
}

void readTXT(const dns::TxtData& txt, DnssdDeviceInfo& info) {
  for (const auto& raw : txt.strings) {
    std::string s = dns::txtText(raw);
    auto parts = splitAll(s, '=');
    if (parts.size() != 2) {
      LOG_WARN("Ignoring invalid DNS-SD text record: {}", s);
      continue;
    }
    info.ExtraInfo[parts[0]] = parts[1];
  }
}

void readRecord(const dns::Record& rr, DnssdDeviceInfo& info) {
  if (const auto* ptr = rr.as<dns::NameData>(); ptr && rr.type == dns::TypePTR) {
    readPTR(rr, *ptr, info);
  } else if (const auto* txt = rr.as<dns::TxtData>()) {
    readTXT(*txt, info);
  } else if (const auto* a = rr.as<dns::AData>()) {
    info.ipAddrs.push_back(a->str());
  } else if (const auto* srv = rr.as<dns::SrvData>()) {
    // The target keeps its final dot: cam-1.local.:80
    info.HostAndPort = net::joinHostPort(srv->target, srv->port);
  }
  // Every other type, AAAA included, tells nothing here.
}

}  // namespace

const std::map<std::string, std::string>& serviceTypes() {
  static const std::map<std::string, std::string> types{
      {"_korrindale._tcp.local.", "Korrindale"},
      {"_axis-video._tcp.local.", "AXIS"},
  };
  return types;
}

Result<std::vector<std::vector<std::uint8_t>>> DnssdUDPEngine::createSearchRequests() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& [type, vendor] : serviceTypes()) {
    // Flags all zero: a standard query; QCLASS IN with the unicast-response
    // bit (RFC 6762 section 5.4) clear, so answers come by multicast.
    auto q = dns::buildQuery(net::secureRandom16(), 0, type, dns::TypePTR, dns::ClassIN);
    SITEKIT_TRY(q);
    out.push_back(std::move(*q));
  }
  return out;
}

Result<RawDevicePtr> DnssdUDPEngine::processResponse(const Sender& from,
                                                     std::span<const std::uint8_t> data) const {
  const std::string& ip = from.ip;
  auto m = dns::decodeMessage(data);
  if (!m) {
    LOG_ERROR("{}", m.error().text());
    return makeError("error parsing UDP response packet");
  }
  if (LOG_DEBUG_ENABLED()) LOG_DEBUG("DNS-SD response from {}:\n{}", ip, dns::dumpMessage(*m));
  return deviceFrom(from, *m);
}

Result<RawDevicePtr> DnssdUDPEngine::deviceFrom(const Sender& from, const dns::Message& m) const {
  const std::string& ip = from.ip;
  // Nothing else of the header matters: a query carrying known answers is
  // read like a response.
  if (m.answers.empty()) return makeError("response had no answers");
  DnssdDeviceInfo info;
  for (const auto* section : {&m.answers, &m.additionals}) {
    for (const auto& rr : *section) readRecord(rr, info);
  }
  auto rd = std::make_unique<RawDNSSDDevice>(from, std::move(info));
  for (const std::string& a : rd->info.ipAddrs) {
    if (a != ip && nets_.holds(a, from.via.name, from.via) &&
        std::find(rd->listedIPs.begin(), rd->listedIPs.end(), a) == rd->listedIPs.end()) {
      rd->listedIPs.push_back(a);
    }
  }
  std::sort(rd->listedIPs.begin(), rd->listedIPs.end(), addressBefore);
  return RawDevicePtr(std::move(rd));
}

}  // namespace sitekit::discover
