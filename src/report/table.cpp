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

std::string headingText() {
  return fmt::format("{:<15} {:<20} {:<20} {:<20} {:<20}", "Vendor", "Model", "Serial #",
                     "Primary IP", "Secondary IP");
}

void printHeader() {
  console::print(console::FmtBold, headingText() + "\n");
  console::print(std::string(ruleWidth, '-') + "\n");
}

std::string deviceRowText(const Device& d) {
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
  return fmt::format("{} {} {} {} {}", cell(d.vendor, 15), cell(d.model, 20),
                     padRight(serial, 20), padRight(terminalSafe(d.ip), 20),
                     padRight(second, 20));
}

void printDevice(const Device& d) { console::print("\r" + deviceRowText(d) + "\n"); }

TableLayout tableLayout(const std::vector<Device>& ds, bool all) {
  std::map<std::string, std::vector<std::size_t>> byVendor;  // ascending byte order
  for (std::size_t i = 0; i < ds.size(); ++i) byVendor[ds[i].vendor].push_back(i);
  TableLayout layout;
  auto rowsOf = [&ds](const std::vector<std::size_t>& group) {
    std::vector<TableRow> rows;
    rows.reserve(group.size());
    for (std::size_t i : group) rows.push_back({i, ds[i]});
    return rows;
  };
  for (auto& [vendor, group] : byVendor) {
    if (vendor.empty()) continue;
    std::stable_sort(group.begin(), group.end(), [&ds](std::size_t a, std::size_t b) {
      if (ds[a].model != ds[b].model) return ds[a].model < ds[b].model;
      return compareIPs(ds[a].ip, ds[b].ip);
    });
    layout.groups.push_back(rowsOf(group));
  }
  auto unknown = byVendor.find("");
  if (unknown == byVendor.end()) return layout;
  std::vector<std::size_t>& group = unknown->second;
  if (!all) {
    layout.leftOut = group.size();
    return layout;
  }
  std::stable_sort(group.begin(), group.end(),
                   [&ds](std::size_t a, std::size_t b) { return compareIPs(ds[a].ip, ds[b].ip); });
  std::vector<TableRow> rows = rowsOf(group);
  for (TableRow& r : rows) {
    r.shown.vendor = unidentifiedGroup;
    r.shown.model = r.shown.macVendor;
    r.shown.serial = r.shown.mac;
  }
  layout.groups.push_back(std::move(rows));
  return layout;
}

void printDevices(const std::vector<Device>& ds, bool all) {
  TableLayout layout = tableLayout(ds, all);
  printHeader();
  if (layout.leftOut != 0) LOG_INFO("Skipping {} devices with unknown vendor", layout.leftOut);
  for (const auto& group : layout.groups) {
    for (const auto& row : group) printDevice(row.shown);
    console::print("\n");
  }
}

}  // namespace sitekit::report
