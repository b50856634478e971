#include "report/table.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "console/output.h"
#include "net/address.h"

namespace sitekit::report {
namespace {

using model::Device;

constexpr std::string_view unidentifiedGroup = "(unidentified)";
}  // namespace

std::string truncate(std::string_view str, std::size_t maxLen) {
  if (str.size() <= maxLen) return std::string(str);
  if (maxLen == 0) return "";
  return std::string(utf8Prefix(str, maxLen - 1)) + "…";
}

bool compareIPs(std::string_view ip1, std::string_view ip2) {
  auto a = net::parseIP16(ip1);
  auto b = net::parseIP16(ip2);
  if (!b) return false;  // nothing sorts before the empty one
  if (!a) return true;
  return *a < *b;
}

void printHeader() {
  console::print(console::FmtBold,
                 fmt::format("{:<15} {:<20} {:<20} {:<20} {:<20}\n", "Vendor", "Model",
                             "Serial #", "Primary IP", "Secondary IP"));
  console::print(std::string(95, '-') + "\n");
}

void printDevice(const Device& d) {
  auto cell = [](std::string_view v, std::size_t width) {
    return padRight(truncate(terminalSafe(v), width), width);
  };
  std::string serial = d.serial.empty() ? "-" : truncate(terminalSafe(d.serial), 20);
  // An IPv6 link-local address is reached only with its zone, which the
  // table does not show: a further one is left to the reports.
  std::vector<std::string> others = d.shownOtherIPs();
  auto shown = std::find_if(others.begin(), others.end(), [](const std::string& ip) {
    return !(net::isLinkLocalUnicast(ip) && !net::isIPv4(ip));
  });
  std::string second = shown == others.end() ? "-" : terminalSafe(*shown);
  console::print(fmt::format("\r{} {} {} {} {}\n", cell(d.vendor, 15), cell(d.model, 20),
                             padRight(serial, 20), padRight(terminalSafe(d.ip), 20),
                             padRight(second, 20)));
}

void printDevices(const std::vector<Device>& ds, bool all) {
  std::map<std::string, std::vector<Device>> byVendor;  // ascending byte order
  for (const auto& d : ds) byVendor[d.vendor].push_back(d);
  printHeader();
  for (auto& [vendor, group] : byVendor) {
    if (vendor.empty()) {
      if (!all) LOG_INFO("Skipping {} devices with unknown vendor", group.size());
      continue;
    }
    std::sort(group.begin(), group.end(), [](const Device& a, const Device& b) {
      if (a.model != b.model) return a.model < b.model;
      return compareIPs(a.ip, b.ip);
    });
    for (const auto& d : group) printDevice(d);
    console::print("\n");
  }
  auto unknown = byVendor.find("");
  if (!all || unknown == byVendor.end()) return;
  std::vector<Device>& group = unknown->second;
  std::sort(group.begin(), group.end(),
            [](const Device& a, const Device& b) { return compareIPs(a.ip, b.ip); });
  for (const auto& d : group) {
    Device row = d;
    row.vendor = unidentifiedGroup;
    row.model = d.macVendor;
    row.serial = d.mac;
    printDevice(row);
  }
  console::print("\n");
}

}  // namespace sitekit::report
