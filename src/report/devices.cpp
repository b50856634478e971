#include "report/devices.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/csv.h"
#include "base/text.h"
#include "console/output.h"
#include "net/address.h"
#include "report/conflicts.h"
#include "report/document.h"
#include "report/site_check.h"
#include "report/table.h"

namespace sitekit::report {
namespace {

using model::Device;

// The network of ip/prefixLen as address/prefixLen; empty for no address.
std::string networkText(const std::string& ip, int prefixLen) {
  auto a = net::parseIP16(ip);
  if (!a) return {};
  bool v4 = net::isIPv4(ip);
  int keep = std::clamp(prefixLen, 0, v4 ? 32 : 128) + (v4 ? 96 : 0);
  for (int bit = keep; bit < 128; ++bit) (*a)[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  sockaddr_storage ss{};
  if (v4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, a->data() + 12, 4);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    std::memcpy(sin6->sin6_addr.s6_addr, a->data(), 16);
  }
  return fmt::format("{}/{}", net::ipText(reinterpret_cast<const sockaddr*>(&ss)), prefixLen);
}

// The columns of a device, in the order of the CSV header.
const csv::Row csvHeader = {"vendor",   "model",      "serial",   "ip",           "other_ips",
                            "mac",      "mac_vendor", "found_by", "identified_by"};

}  // namespace

std::vector<Device> reportOrder(std::vector<Device> ds) {
  std::sort(ds.begin(), ds.end(), [](const Device& a, const Device& b) {
    if (a.vendor.empty() != b.vendor.empty()) return b.vendor.empty();
    if (a.vendor != b.vendor) return a.vendor < b.vendor;
    if (a.model != b.model) return a.model < b.model;
    if (a.ip != b.ip) return compareIPs(a.ip, b.ip);
    return a.serial < b.serial;
  });
  return ds;
}

Json deviceJson(const Device& d, bool details) {
  Json dev;
  dev["vendor"] = d.vendor;
  dev["model"] = d.model;
  dev["serial"] = d.serial;
  dev["ip"] = d.ip;
  dev["other_ips"] = d.shownOtherIPs();
  dev["mac"] = d.mac;
  dev["mac_vendor"] = d.macVendor;
  dev["found_by"] = d.foundBy;
  dev["identified_by"] = d.identifiedBy;
  if (details) {
    dev["firmware"] = d.firmware;
    dev["hardware_id"] = d.hardwareId;
    if (d.onNetwork) dev["on_network"] = *d.onNetwork;
    if (!d.netmask.empty()) dev["netmask"] = d.netmask;
    if (!d.gateway.empty()) dev["gateway"] = d.gateway;
    if (d.dhcp) dev["dhcp"] = *d.dhcp;
    if (d.activated) dev["activated"] = *d.activated;
  }
  return dev;
}

Json devicesDocument(const std::vector<Device>& ds, const RunInfo& run, bool details) {
  Json doc;
  doc["schema"] = devicesSchema;
  doc["program"] = programInfo();
  doc["started"] = isoTime(run.started);
  doc["duration_ms"] = run.durationMs;
  doc["interfaces"] = Json::array();
  for (const auto& i : run.interfaces) {
    Json itf;
    itf["name"] = i.name;
    itf["mac"] = i.hardwareAddr;
    itf["addresses"] = Json::array();
    for (const auto& a : i.addresses) {
      itf["addresses"].push_back(
          Json{{"ip", a.ip}, {"prefix_length", a.prefixLen}, {"network", networkText(a.ip, a.prefixLen)}});
    }
    doc["interfaces"].push_back(std::move(itf));
  }
  doc["devices"] = Json::array();
  for (const auto& d : reportOrder(ds)) {
    doc["devices"].push_back(deviceJson(d, details));
  }
  if (anyConflict(ds)) doc["conflicts"] = conflictsJson(ds);
  return doc;
}

std::string devicesJson(const std::vector<Device>& ds, const RunInfo& run, bool details) {
  return documentText(devicesDocument(ds, run, details));
}

csv::Row deviceColumns(bool details, bool conflicts) {
  csv::Row header = csvHeader;
  if (details) header.insert(header.end(), {"firmware", "hardware_id", "on_network"});
  if (conflicts) header.emplace_back("conflict");
  return header;
}

csv::Row deviceFields(const Device& d, bool details, bool conflicts) {
  // Names come from the devices (and the registry): neutralised. Addresses,
  // methods and steps are ours.
  csv::Row row = {csv::textField(d.vendor),
                  csv::textField(d.model),
                  csv::textField(d.serial),
                  d.ip,
                  fmt::format("{}", fmt::join(d.shownOtherIPs(), " ")),
                  d.mac,
                  csv::textField(d.macVendor),
                  fmt::format("{}", fmt::join(d.foundBy, " ")),
                  d.identifiedBy};
  if (details) {
    std::string on = d.onNetwork ? (*d.onNetwork ? "true" : "false") : "";
    row.insert(row.end(), {csv::textField(d.firmware), csv::textField(d.hardwareId), on});
  }
  if (conflicts) row.push_back(conflictNote(d));
  return row;
}

std::string devicesCsv(const std::vector<Device>& ds, bool details) {
  const bool conflicts = anyConflict(ds);
  std::string out = csv::line(deviceColumns(details, conflicts));
  for (const auto& d : reportOrder(ds)) out += csv::line(deviceFields(d, details, conflicts));
  return out;
}

std::string cameraNotes(const std::vector<Device>& ds,
                        const std::vector<net::NetInterface>& searched, bool all) {
  std::vector<std::string> networks;
  for (const auto& i : searched) {
    for (const auto& a : i.addresses) {
      if (net::isIPv4(a.ip)) networks.push_back(networkText(a.ip, a.prefixLen));
    }
  }
  std::string foreign;
  std::string inactive;
  for (const auto& d : reportOrder(ds)) {
    if (d.vendor.empty() && !all) continue;
    std::string who = terminalSafe(d.model.empty() ? d.vendor : d.vendor + " " + d.model);
    if (d.onNetwork == false) {
      int prefix = net::netmaskPrefix(d.netmask);
      std::string at = prefix > 0 ? fmt::format("{}/{}", d.ip, prefix) : d.ip;
      std::string gateway = d.gateway.empty() ? "" : ", gateway " + d.gateway;
      foreign += fmt::format("Not on this network ({}): {} at {}{} (its own settings)\n",
                             fmt::join(networks, ", "), who, at, gateway);
    }
    if (d.activated == false) {
      inactive += fmt::format("Not activated: {} at {}: set its first password before use\n",
                              who, d.ip);
    }
  }
  return foreign + inactive;
}

bool showDevices(const std::vector<Device>& ds, const RunInfo& run, const Options& opts) {
  std::optional<SiteCheck> check;
  if (opts.expected) check = checkSite(ds, *opts.expected);
  switch (opts.format) {
    case Format::json: {
      Json doc = devicesDocument(ds, run, opts.details());
      if (check) doc["site_check"] = siteCheckJson(*check, opts.expected->source);
      console::printReport(documentText(doc));
      break;
    }
    case Format::csv:
      console::printReport(check ? siteCheckCsv(ds, *check, opts.details())
                                 : devicesCsv(ds, opts.details()));
      break;
    default:
      printDevices(ds, opts.all);
      for (const auto& line : conflictLines(ds)) console::printLine(console::FmtWarn, line);
      if (opts.details()) console::print(cameraNotes(ds, run.interfaces, opts.all));
      if (check) console::print(siteCheckText(*check, opts.expected->source, console::coloursOn()));
  }
  return !check || check->matches();
}

}  // namespace sitekit::report
