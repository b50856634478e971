#pragma once
// What the sweep heard by ARP: which MACs answered for which addresses, and
// what that makes of them once the sweep is over. A MAC that answers for
// more addresses than one host plausibly holds, most of them silent to
// ICMP, is a router answering by proxy ARP (RFC 1027): its answers prove no
// host. Two other MACs answering for one address are an address conflict.
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "discover/ping_targets.h"

namespace sitekit::discover {

// More addresses than this behind one MAC is not one host's.
inline constexpr std::size_t plausibleAddressesPerMac = 8;

// An address found by the sweep, with the MACs that answered ARP for it in
// the order first heard (none when it answered ICMP alone).
struct SweepHost {
  IPv4 ip{};
  std::vector<std::string> macs;
};

// A MAC taken for a proxy: how many addresses it answered for.
struct ProxyArp {
  std::string mac;
  std::size_t addresses = 0;
};

struct SweepFindings {
  std::vector<SweepHost> hosts;  // ascending by address
  std::vector<ProxyArp> proxies;
};

// The MACs that answered ARP for each address the sweep found, for the
// identification of a device whose echo reply was offered at once (while
// the sweep still listened): filled once the sweep has ended, before any
// raw device is identified.
class ArpBook {
 public:
  // Takes the MACs of hosts.
  void fill(const std::vector<SweepHost>& hosts);
  // The MACs heard for ip, in the order heard; none when ARP told nothing.
  std::vector<std::string> macsOf(const std::string& ip) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::vector<std::string>> byIP_;
};

class ArpSightings {
 public:
  // mac answered ARP for ip; a repeat of a pair already heard changes nothing.
  void heard(const IPv4& ip, const std::string& mac);
  // The hosts found: every address in icmp (echo replies), and every
  // address some MAC other than a proxy's answered for, each with the MACs
  // that are not a proxy's; and the proxies.
  SweepFindings conclude(const std::set<IPv4>& icmp) const;

 private:
  std::map<IPv4, std::vector<std::string>> byIP_;
  std::map<std::string, std::set<IPv4>> byMac_;
};

}  // namespace sitekit::discover
