#include "report/conflicts.h"
#include "report/site_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/text.h"
#include "console/output.h"
#include "model/text_key.h"
#include "report/devices.h"
#include "report/pairing.h"
#include "report/table.h"

namespace sitekit::report {
namespace {

using model::Device;

bool hasAddress(const Device& d, const std::string& ip) {
  return d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end();
}

// Vendor, model and serial number as they are compared.
struct Names {
  std::string vendor, model, serial;
};

Names namesOf(const std::string& vendor, const std::string& model, const std::string& serial) {
  return {model::nameKey(vendor), model::nameKey(model), model::serialKey(serial)};
}

// How many devices a line can fit, roughly: fewer first.
int breadth(const ExpectedDevice& x, const Names& n) {
  if (!n.serial.empty()) return 0;
  if (!x.ip.empty()) return 1;
  return n.model.empty() ? 3 : 2;
}

// The records with a vendor alone (no model, no serial number) that share
// their MAC address with a fuller record of that vendor: the same device,
// answering on a second address where it could not be asked (a camera whose
// web server does not listen on IPv6).
std::vector<bool> secondRows(const std::vector<Device>& ds, const std::vector<Names>& names) {
  auto vendorOnly = [&names](std::size_t i) {
    return names[i].model.empty() && names[i].serial.empty();
  };
  std::set<std::pair<std::string, std::string>> fuller;  // vendor, MAC
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (!ds[i].mac.empty() && !vendorOnly(i)) {
      fuller.emplace(names[i].vendor, lowerAscii(ds[i].mac));
    }
  }
  std::vector<bool> out(ds.size(), false);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    out[i] = !names[i].vendor.empty() && !ds[i].mac.empty() && vendorOnly(i) &&
             fuller.count({names[i].vendor, lowerAscii(ds[i].mac)}) != 0;
  }
  return out;
}

// The devices with a vendor, by vendor, by vendor and serial number and by
// address (names[i] is device i as compared); each list in report order.
struct DeviceIndex {
  std::map<std::string, std::vector<std::size_t>> byVendor;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> bySerial;
  std::map<std::string, std::vector<std::size_t>> byAddress;

  DeviceIndex(const std::vector<Device>& ds, const std::vector<Names>& names) {
    for (std::size_t i = 0; i < ds.size(); ++i) {
      const Names& n = names[i];
      if (n.vendor.empty()) continue;
      byVendor[n.vendor].push_back(i);
      if (!n.serial.empty()) bySerial[{n.vendor, n.serial}].push_back(i);
      auto at = [&](const std::string& ip) {
        std::vector<std::size_t>& holders = byAddress[ip];
        if (holders.empty() || holders.back() != i) holders.push_back(i);
      };
      at(ds[i].ip);
      for (const std::string& ip : ds[i].otherIPs) at(ip);
    }
  }

  template <typename Key>
  static const std::vector<std::size_t>& listed(
      const std::map<Key, std::vector<std::size_t>>& index, const Key& key) {
    static const std::vector<std::size_t> noDevices;
    auto it = index.find(key);
    return it == index.end() ? noDevices : it->second;
  }
};

// The devices line x (n as compared) fits: the same vendor, then the same
// serial number, or the same model (when the line names one) at the address
// (when it names one). A serial line prefers the device at its address, any
// line a device that told more than its vendor.
std::vector<std::size_t> fitsOf(const ExpectedDevice& x, const Names& n,
                                const std::vector<Device>& ds, const std::vector<Names>& names,
                                const DeviceIndex& index) {
  std::vector<std::size_t> fit;
  if (!n.serial.empty()) {
    fit = DeviceIndex::listed(index.bySerial, std::pair(n.vendor, n.serial));
  } else {
    for (std::size_t i : x.ip.empty() ? DeviceIndex::listed(index.byVendor, n.vendor)
                                      : DeviceIndex::listed(index.byAddress, x.ip)) {
      if (names[i].vendor == n.vendor && (n.model.empty() || names[i].model == n.model)) {
        fit.push_back(i);
      }
    }
  }
  std::stable_partition(fit.begin(), fit.end(), [&](std::size_t i) {
    return !names[i].model.empty() || !names[i].serial.empty();
  });
  if (!x.ip.empty()) {
    std::stable_partition(fit.begin(), fit.end(),
                          [&](std::size_t i) { return hasAddress(ds[i], x.ip); });
  }
  return fit;
}

// The order lines are served in: the most specific first, and lines of one
// breadth in an order of their content (as compared, then as spelt), so that
// the verdicts do not depend on the order of the list.
std::vector<std::size_t> serviceOrder(const std::vector<ExpectedDevice>& lines,
                                      const std::vector<Names>& lineNames) {
  std::vector<std::size_t> order(lines.size());
  for (std::size_t e = 0; e < order.size(); ++e) order[e] = e;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Names& na = lineNames[a];
    const Names& nb = lineNames[b];
    const ExpectedDevice& xa = lines[a];
    const ExpectedDevice& xb = lines[b];
    const int ba = breadth(xa, na);
    const int bb = breadth(xb, nb);
    return std::tie(ba, na.vendor, na.model, na.serial, xa.ip, xa.vendor, xa.model, xa.serial, a) <
           std::tie(bb, nb.vendor, nb.model, nb.serial, xb.ip, xb.vendor, xb.model, xb.serial, b);
  });
  return order;
}

}  // namespace

const char* verdictName(Verdict v) {
  switch (v) {
    case Verdict::found: return "found";
    case Verdict::moved: return "moved";
    case Verdict::missing: return "missing";
    case Verdict::unexpected: return "unexpected";
  }
  return "";
}

std::string SiteCheck::summary() const {
  return fmt::format("Site check: {} found, {} moved, {} missing, {} unexpected", found, moved,
                     missing, unexpected);
}

SiteCheck checkSite(const std::vector<Device>& devices, const ExpectedList& expected) {
  const std::vector<ExpectedDevice>& lines = expected.devices;
  std::vector<Device> ds = reportOrder(devices);
  std::vector<Names> names;
  names.reserve(ds.size());
  for (const Device& d : ds) names.push_back(namesOf(d.vendor, d.model, d.serial));
  const DeviceIndex index(ds, names);

  // Lines alike share their list of candidates.
  std::vector<Names> lineNames;
  lineNames.reserve(lines.size());
  std::map<std::tuple<std::string, std::string, std::string, std::string>, std::size_t> kindIds;
  std::vector<std::vector<std::size_t>> kinds;
  std::vector<std::size_t> kindOf;
  for (const ExpectedDevice& x : lines) {
    const Names& n = lineNames.emplace_back(namesOf(x.vendor, x.model, x.serial));
    auto [kind, fresh] = kindIds.emplace(std::tie(n.vendor, n.model, n.serial, x.ip), kinds.size());
    kindOf.push_back(kind->second);
    if (fresh) kinds.push_back(fitsOf(x, n, ds, names, index));
  }
  const std::vector<std::size_t> order = serviceOrder(lines, lineNames);
  Pairing pairing(std::move(kinds), std::move(kindOf), ds.size());
  pairing.serve(order);

  SiteCheck check;
  for (std::size_t e = 0; e < lines.size(); ++e) {
    SiteVerdict v{Verdict::missing, lines[e], {}};
    if (std::size_t i = pairing.deviceOf(e); i != Pairing::none) {
      v.device = ds[i];
      const std::string& ip = lines[e].ip;
      v.verdict = ip.empty() || hasAddress(ds[i], ip) ? Verdict::found : Verdict::moved;
    }
    check.verdicts.push_back(std::move(v));
  }
  std::vector<bool> second = secondRows(ds, names);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (pairing.lineOf(i) != Pairing::none || names[i].vendor.empty() || second[i]) continue;
    check.verdicts.push_back(SiteVerdict{Verdict::unexpected, {}, ds[i]});
  }
  for (const auto& v : check.verdicts) {
    switch (v.verdict) {
      case Verdict::found: ++check.found; break;
      case Verdict::moved: ++check.moved; break;
      case Verdict::missing: ++check.missing; break;
      case Verdict::unexpected: ++check.unexpected; break;
    }
  }
  return check;
}

VerdictRow verdictRow(const SiteVerdict& v) {
  auto cell = [](std::string_view text, std::size_t width) {
    std::string t = text.empty() ? "-" : truncate(terminalSafe(text), width);
    return padRight(t, width);
  };
  const bool listed = v.verdict != Verdict::unexpected;
  const std::string& vendor = listed ? v.expected.vendor : v.device.vendor;
  const std::string& model =
      listed && !v.expected.model.empty() ? v.expected.model : v.device.model;
  const std::string& serial =
      listed && !v.expected.serial.empty() ? v.expected.serial : v.device.serial;
  const console::Format& f = v.verdict == Verdict::found        ? console::FmtOk
                             : v.verdict == Verdict::unexpected ? console::FmtWarn
                                                                : console::FmtFail;
  return {&f, padRight(verdictName(v.verdict), 11),
          fmt::format(" {} {} {} {} {}", cell(vendor, 15), cell(model, 20), cell(serial, 20),
                      cell(listed ? v.expected.ip : "", 20), cell(v.device.ip, 20))};
}

std::string siteCheckText(const SiteCheck& check, const std::string& source, bool colours) {
  auto painted = [colours](const console::Format& f, const std::string& text) {
    return colours ? console::paint(f, text) : text;
  };
  std::string out = fmt::format("Site check against {}\n", terminalSafe(source));
  out += painted(console::FmtBold,
                 fmt::format("{:<11} {:<15} {:<20} {:<20} {:<20} {:<20}\n", "Verdict", "Vendor",
                             "Model", "Serial #", "Expected IP", "Found IP"));
  out += std::string(111, '-') + "\n";
  for (const auto& v : check.verdicts) {
    VerdictRow row = verdictRow(v);
    out += painted(*row.format, row.verdict) + row.rest + "\n";
  }
  return out + "\n" + check.summary() + "\n";
}

Json siteCheckJson(const SiteCheck& check, const std::string& source) {
  Json out;
  out["expected"] = source;
  out["match"] = check.matches();
  out["summary"] = Json{{"found", check.found},
                        {"moved", check.moved},
                        {"missing", check.missing},
                        {"unexpected", check.unexpected}};
  out["verdicts"] = Json::array();
  for (const auto& v : check.verdicts) {
    Json j;
    j["verdict"] = verdictName(v.verdict);
    const bool listed = v.verdict != Verdict::unexpected;
    j["expected"] = listed ? Json{{"vendor", v.expected.vendor},
                                  {"model", v.expected.model},
                                  {"serial", v.expected.serial},
                                  {"ip", v.expected.ip},
                                  {"line", v.expected.line}}
                           : Json();
    j["found"] = v.verdict != Verdict::missing ? Json{{"vendor", v.device.vendor},
                                                      {"model", v.device.model},
                                                      {"serial", v.device.serial},
                                                      {"ip", v.device.ip},
                                                      {"other_ips", v.device.shownOtherIPs()}}
                                               : Json();
    out["verdicts"].push_back(std::move(j));
  }
  return out;
}

std::string siteCheckCsv(const std::vector<model::Device>& devices, const SiteCheck& check,
                         bool details) {
  const bool conflicts = anyConflict(devices);
  csv::Row header = deviceColumns(details, conflicts);
  header.insert(header.end(), {"expected_ip", "verdict"});
  std::string out = csv::line(header);
  // A device's verdict, found by its identity (serial number, else address).
  auto verdictOf = [&check](const Device& d) -> const SiteVerdict* {
    for (const auto& v : check.verdicts) {
      if (v.verdict == Verdict::missing) continue;
      if (v.device.serial == d.serial && v.device.ip == d.ip && v.device.vendor == d.vendor)
        return &v;
    }
    return nullptr;
  };
  for (const auto& d : reportOrder(devices)) {
    csv::Row row = deviceFields(d, details, conflicts);
    const SiteVerdict* v = d.vendor.empty() ? nullptr : verdictOf(d);
    row.push_back(v != nullptr ? v->expected.ip : "");
    row.push_back(v != nullptr ? verdictName(v->verdict) : "");
    out += csv::line(row);
  }
  for (const auto& v : check.verdicts) {
    if (v.verdict != Verdict::missing) continue;
    csv::Row row(header.size() - 2);
    row[0] = csv::textField(v.expected.vendor);
    row[1] = csv::textField(v.expected.model);
    row[2] = csv::textField(v.expected.serial);
    row.push_back(v.expected.ip);
    row.push_back(verdictName(v.verdict));
    out += csv::line(row);
  }
  return out;
}

}  // namespace sitekit::report
