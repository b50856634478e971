#include "discover/search_interface.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text.h"
#include "net/address.h"
#include "net/on_network.h"

namespace sitekit::discover {
namespace {

// Why a search can't use itf; empty when it can.
std::string unusable(const net::NetInterface& itf) {
  if (!itf.up) return "is down";
  if (itf.loopback) return "is the loopback interface";
  if (!itf.multicast) return "does not support multicast";
  if (!firstIPv4(itf)) return "has no IPv4 address";
  return {};
}

}  // namespace

std::vector<net::NetInterface> searchedInterfaces(const SearchScope& scope) {
  auto ifs = net::listInterfaces();
  if (!ifs) {
    LOG_WARN("{}", ifs.error().text());
    return {};
  }
  std::vector<net::NetInterface> out;
  for (auto& i : *ifs) {
    if (!scope.interface.empty() && i.name != scope.interface) continue;
    if (i.up && !i.loopback && !i.addresses.empty()) out.push_back(std::move(i));
  }
  return out;
}

bool SearchedNetworks::holds(std::string_view ip, std::string_view zone,
                             const net::InterfaceRef& via) const {
  return std::find(searched.begin(), searched.end(), via.index) != searched.end() &&
         net::inInterfaceNetwork(ip, zone, via, all);
}

SearchedNetworks searchedNetworks(const SearchScope& scope) {
  auto ifs = net::listInterfaces();
  if (!ifs) {
    LOG_WARN("{}", ifs.error().text());
    return {};
  }
  SearchedNetworks out;
  for (const auto& i : *ifs) {
    bool multicastSearch = i.up && !i.loopback && i.multicast;
    if (multicastSearch && (scope.interface.empty() || i.name == scope.interface)) {
      out.searched.push_back(i.index);
    }
  }
  out.all = std::move(*ifs);
  return out;
}

std::optional<net::IfAddress> firstIPv4(const net::NetInterface& itf) {
  for (const auto& a : itf.addresses) {
    if (net::isIPv4(a.ip)) return a;
  }
  return std::nullopt;
}

Result<net::NetInterface> checkSearchInterface(const std::string& name,
                                               const std::vector<net::NetInterface>& ifs) {
  std::vector<std::string> usable;
  for (const auto& i : ifs) {
    if (unusable(i).empty()) usable.push_back(i.name);
  }
  std::string others = usable.empty() ? "no interface would do"
                                      : fmt::format("interfaces that would do: {}",
                                                    fmt::join(usable, ", "));
  auto it = std::find_if(ifs.begin(), ifs.end(), [&](const auto& i) { return i.name == name; });
  if (it == ifs.end()) {
    return makeError("no interface named \"{}\" ({})", terminalSafe(name), others);
  }
  if (std::string why = unusable(*it); !why.empty()) {
    return makeError("interface \"{}\" {} ({})", name, why, others);
  }
  return *it;
}

}  // namespace sitekit::discover
