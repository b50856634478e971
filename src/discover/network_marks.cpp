#include "discover/network_marks.h"

#include <algorithm>

#include "net/address.h"
#include "net/on_network.h"

namespace sitekit::discover {

void markOnNetwork(std::vector<Device>& ds, const std::vector<net::NetInterface>& searched) {
  for (Device& d : ds) {
    bool foreign = net::isIPv4(d.ip) && !net::isLinkLocalUnicast(d.ip) &&
                   std::none_of(searched.begin(), searched.end(), [&](const net::NetInterface& i) {
                     // The host's own address is on the network it holds.
                     bool own = std::any_of(i.addresses.begin(), i.addresses.end(),
                                            [&](const net::IfAddress& a) { return a.ip == d.ip; });
                     return own ||
                            net::inInterfaceNetwork(d.ip, "", {i.index, i.name}, searched);
                   });
    d.onNetwork = !foreign;
  }
}

}  // namespace sitekit::discover
