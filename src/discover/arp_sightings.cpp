#include "discover/arp_sightings.h"

#include <algorithm>

namespace sitekit::discover {

void ArpBook::fill(const std::vector<SweepHost>& hosts) {
  std::lock_guard lock(m_);
  for (const SweepHost& h : hosts) {
    if (!h.macs.empty()) byIP_[ipv4Text(h.ip)] = h.macs;
  }
}

std::vector<std::string> ArpBook::macsOf(const std::string& ip) const {
  std::lock_guard lock(m_);
  auto it = byIP_.find(ip);
  return it == byIP_.end() ? std::vector<std::string>{} : it->second;
}

void ArpSightings::heard(const IPv4& ip, const std::string& mac) {
  auto& macs = byIP_[ip];
  if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
  byMac_[mac].insert(ip);
}

SweepFindings ArpSightings::conclude(const std::set<IPv4>& icmp) const {
  SweepFindings out;
  std::set<std::string> proxy;
  for (const auto& [mac, ips] : byMac_) {
    if (ips.size() <= plausibleAddressesPerMac) continue;
    auto silent = static_cast<std::size_t>(
        std::count_if(ips.begin(), ips.end(), [&](const IPv4& ip) { return icmp.count(ip) == 0; }));
    // A host with many addresses still answers pings on most of them.
    if (silent * 2 <= ips.size()) continue;
    proxy.insert(mac);
    out.proxies.push_back({mac, ips.size()});
  }
  std::map<IPv4, std::vector<std::string>> found;
  for (const IPv4& ip : icmp) found[ip];
  for (const auto& [ip, macs] : byIP_) {
    std::vector<std::string> real;
    for (const auto& m : macs) {
      if (proxy.count(m) == 0) real.push_back(m);
    }
    if (real.empty() && icmp.count(ip) == 0) continue;
    found[ip] = std::move(real);
  }
  out.hosts.reserve(found.size());
  for (auto& [ip, macs] : found) out.hosts.push_back({ip, std::move(macs)});
  return out;
}

}  // namespace sitekit::discover
