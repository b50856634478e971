#include "discover/udp_engine.h"

#include "net/address.h"

namespace sitekit::discover {

const UdpAddr mdnsMCastAddrV4{"224.0.0.251", 5353, ""};
const UdpAddr mdnsMCastAddrV6{"ff02::fb", 5353, ""};
const UdpAddr ssdpMCastAddr{"239.255.255.250", 1900, ""};

std::string UdpAddr::str() const { return net::joinHostPort(ip, port); }

}  // namespace sitekit::discover
