#include "discover/upnp_engine.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "net/http_url.h"
#include "net/xml_fields.h"

namespace sitekit::discover {
namespace {

constexpr std::chrono::seconds kDescriptionTimeout{2};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The LOCATION value must read as a URI reference (RFC 3986): no control
// characters, well-formed escapes, a scheme that starts with a letter, a
// numeric port. Whether it can be fetched (a relative reference can't) is
// for the fetch to find out.
Status checkLocation(std::string_view loc) {
  if (loc.empty()) return makeError("SSDP response without a LOCATION URL");
  for (std::size_t i = 0; i < loc.size(); ++i) {
    auto c = static_cast<unsigned char>(loc[i]);
    if (c < 0x20 || c == 0x7f) return makeError("LOCATION URL \"{}\": control character", loc);
    if (c == '%' && (i + 2 >= loc.size() || !isHex(loc[i + 1]) || !isHex(loc[i + 2]))) {
      return makeError("LOCATION URL \"{}\": invalid escape", loc);
    }
  }
  std::size_t colon = loc.find_first_of(":/?#");
  if (colon == 0 && loc[0] == ':') return makeError("LOCATION URL \"{}\": missing scheme", loc);
  if (colon == std::string_view::npos || loc[colon] != ':' || loc.substr(colon + 1, 2) != "//") {
    return {};
  }
  std::string_view authority = loc.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::size_t portColon = authority.rfind(':');
  if (portColon == std::string_view::npos || authority.find(']', portColon) != std::string_view::npos) {
    return {};
  }
  for (char c : authority.substr(portColon + 1)) {
    if (c < '0' || c > '9') return makeError("LOCATION URL \"{}\": invalid port", loc);
  }
  // An IPv6 address names its host only in brackets (RFC 3986 3.2.2).
  std::string_view host = authority.substr(0, portColon);
  if (host.find(':') != std::string_view::npos && host.front() != '[') {
    return makeError("LOCATION URL \"{}\": IPv6 address without brackets", loc);
  }
  return {};
}

// Whether the description at loc may be asked for: at the answer's sender,
// or at an address in a network of the interface the answer arrived on.
// A host name is not looked up: where it leads is not the answer's to say.
// Networks not known: any LOCATION, as a search without them always did.
bool upnpLocationAllowed(std::string_view loc, const Sender& from, const SearchedNetworks& nets) {
  if (nets.all.empty()) return true;
  auto url = net::parseHttpAddressUrl(loc);
  if (!url) return false;
  return url->host == from.ip || nets.holds(url->host, from.via.name, from.via);
}

}  // namespace

Result<std::vector<std::vector<std::uint8_t>>> UpnpUDPEngine::createSearchRequests() const {
  // Header names in byte order, as SSDP (UDA 1.1 section 1.3.2) writes them.
  std::string msg = fmt::format(
      "M-SEARCH * HTTP/1.1\r\n"
      "HOST: {}\r\n"
      "MAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\n"
      "ST: ssdp:all\r\n"
      "\r\n",
      ssdpMCastAddr.str());
  return std::vector<std::vector<std::uint8_t>>{{msg.begin(), msg.end()}};
}

UdpAddr UpnpUDPEngine::getDestAddrV4() const { return ssdpMCastAddr; }

UdpAddr UpnpUDPEngine::getSrcAddrV4() const { return UdpAddr{ssdpMCastAddr.ip, 0, ""}; }

Result<UpnpDescDevice> decodeUpnpDescription(std::string_view xml) {
  static constexpr std::array<std::string_view, 1> path{"device"};
  static constexpr std::array<std::string_view, 5> fields{
      "friendlyName", "manufacturer", "modelName", "serialNumber", "presentationURL"};
  auto found = net::decodeXmlFields(xml, path, fields);
  if (!found) return found.error();
  auto take = [&](std::string_view name) {
    auto it = found->find(std::string(name));
    return it == found->end() ? std::string() : std::move(it->second);
  };
  UpnpDescDevice d;
  d.FriendlyName = take(fields[0]);
  d.Manufacturer = take(fields[1]);
  d.ModelName = take(fields[2]);
  d.SerialNumber = take(fields[3]);
  d.PresentationURL = take(fields[4]);
  return d;
}

// SSDP is searched over IPv4 only, so no sender has a zone.
Result<RawDevicePtr> UpnpUDPEngine::processResponse(const Sender& from,
                                                   std::span<const std::uint8_t> data) const {
  Result<net::HttpResponse> resp = net::readHttpResponse(data);
  if (!resp) {
    LOG_WARN("{}", resp.error().text());
    return makeError("error parsing UDP response packet");
  }
  if (LOG_DEBUG_ENABLED()) LOG_DEBUG("UPnP response from {}:\n{}", from.ip, resp->dump());
  return describedDevice(from, resp->headers);
}

Result<RawDevicePtr> UpnpUDPEngine::describedDevice(const Sender& from,
                                                    const net::HeaderFields& fields,
                                                    int cancelFd) const {
  const std::string& ip = from.ip;
  std::string location = net::findHeader(fields, "Location").value_or("");
  if (Status s = checkLocation(location); !s) {
    LOG_WARN("{}", s.error().text());
    return makeError("error retrieving location URL");
  }
  if (!upnpLocationAllowed(location, from, nets_)) {
    LOG_WARN("Not fetching LOCATION URL \"{}\" of {}: neither its address nor on the network of {}",
             terminalSafe(location), ip, from.via.name);
    return makeError("error retrieving location URL");
  }

  net::HttpOptions opt;
  opt.timeout = kDescriptionTimeout;
  opt.cancelFd = cancelFd;
  Result<net::HttpResponse> desc = net::httpRequest(location, opt);
  if (!desc) {
    LOG_WARN("{}", desc.error().text());
    return makeError("error retrieving device description");
  }
  if (LOG_DEBUG_ENABLED()) LOG_DEBUG("UPnP device desc from {}:\n{}", ip, desc->dump());

  Result<UpnpDescDevice> dev = decodeUpnpDescription(desc->body);
  if (!dev) {
    LOG_WARN("{}", dev.error().text());
    return makeError("error parsing device description");
  }
  return RawDevicePtr(std::make_unique<RawUPnPDevice>(from, std::move(*dev)));
}

}  // namespace sitekit::discover
