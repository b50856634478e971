#include "report/site_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/text.h"
#include "console/output.h"
#include "discover/table.h"
#include "report/devices.h"

namespace sitekit::report {
namespace {

using discover::Device;

bool hasAddress(const Device& d, const std::string& ip) {
  return d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end();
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
  std::vector<Device> ds = reportOrder(devices);
  std::vector<bool> taken(ds.size(), false);
  std::vector<SiteVerdict> out(expected.devices.size());
  std::vector<bool> matched(expected.devices.size(), false);

  // Serial numbers first, so that a device listed by serial number is never
  // taken by a vendor-and-model line before it.
  for (std::size_t e = 0; e < expected.devices.size(); ++e) {
    const ExpectedDevice& x = expected.devices[e];
    out[e].expected = x;
    if (x.serial.empty()) continue;
    for (std::size_t i = 0; i < ds.size() && !matched[e]; ++i) {
      if (taken[i] || ds[i].vendor.empty() || !equalsNoCase(ds[i].serial, x.serial)) continue;
      taken[i] = matched[e] = true;
      out[e].device = ds[i];
      out[e].verdict = x.ip.empty() || hasAddress(ds[i], x.ip) ? Verdict::found : Verdict::moved;
    }
  }
  for (std::size_t e = 0; e < expected.devices.size(); ++e) {
    const ExpectedDevice& x = expected.devices[e];
    if (!x.serial.empty()) continue;
    for (std::size_t i = 0; i < ds.size() && !matched[e]; ++i) {
      const Device& d = ds[i];
      if (taken[i] || d.vendor.empty() || !equalsNoCase(d.vendor, x.vendor)) continue;
      if (!x.model.empty() && !equalsNoCase(d.model, x.model)) continue;
      if (!x.ip.empty() && !hasAddress(d, x.ip)) continue;
      taken[i] = matched[e] = true;
      out[e].device = d;
      out[e].verdict = Verdict::found;
    }
  }

  SiteCheck check;
  check.verdicts = std::move(out);
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (taken[i] || ds[i].vendor.empty()) continue;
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

std::string siteCheckText(const SiteCheck& check, const std::string& source, bool colours) {
  auto cell = [](std::string_view v, std::size_t width) {
    std::string t = v.empty() ? "-" : discover::truncate(terminalSafe(v), width);
    return padRight(t, width);
  };
  auto painted = [colours](const console::Format& f, const std::string& text) {
    return colours ? console::paint(f, text) : text;
  };
  std::string out = fmt::format("Site check against {}\n", terminalSafe(source));
  out += painted(console::FmtBold, fmt::format("{:<11} {:<15} {:<20} {:<20} {:<20} {:<20}\n",
                                               "Verdict", "Vendor", "Model", "Serial #",
                                               "Expected IP", "Found IP"));
  out += std::string(111, '-') + "\n";
  for (const auto& v : check.verdicts) {
    const bool listed = v.verdict != Verdict::unexpected;
    const std::string& vendor = listed ? v.expected.vendor : v.device.vendor;
    const std::string& model = listed && !v.expected.model.empty() ? v.expected.model : v.device.model;
    const std::string& serial = listed && !v.expected.serial.empty() ? v.expected.serial : v.device.serial;
    const console::Format& f = v.verdict == Verdict::found        ? console::FmtOk
                               : v.verdict == Verdict::unexpected ? console::FmtWarn
                                                                  : console::FmtFail;
    out += painted(f, padRight(verdictName(v.verdict), 11));
    out += fmt::format(" {} {} {} {} {}\n", cell(vendor, 15), cell(model, 20), cell(serial, 20),
                       cell(listed ? v.expected.ip : "", 20), cell(v.device.ip, 20));
  }
  return out + "\n" + check.summary() + "\n";
}

Json siteCheckJson(const SiteCheck& check, const std::string& source) {
  Json out;
  out["expected"] = source;
  out["match"] = check.matches();
  out["summary"] = Json{{"found", check.found}, {"moved", check.moved}, {"missing", check.missing},
                        {"unexpected", check.unexpected}};
  out["verdicts"] = Json::array();
  for (const auto& v : check.verdicts) {
    Json j;
    j["verdict"] = verdictName(v.verdict);
    const bool listed = v.verdict != Verdict::unexpected;
    j["expected"] = listed ? Json{{"vendor", v.expected.vendor}, {"model", v.expected.model},
                                  {"serial", v.expected.serial}, {"ip", v.expected.ip},
                                  {"line", v.expected.line}}
                           : Json();
    j["found"] = v.verdict != Verdict::missing
                     ? Json{{"vendor", v.device.vendor}, {"model", v.device.model},
                            {"serial", v.device.serial}, {"ip", v.device.ip},
                            {"other_ips", v.device.otherIPs}}
                     : Json();
    out["verdicts"].push_back(std::move(j));
  }
  return out;
}

std::string siteCheckCsv(const std::vector<discover::Device>& devices, const SiteCheck& check) {
  csv::Row header = deviceColumns();
  header.insert(header.end(), {"expected_ip", "verdict"});
  std::string out = csv::line(header);
  // A device's verdict, found by its identity (serial number, else address).
  auto verdictOf = [&check](const Device& d) -> const SiteVerdict* {
    for (const auto& v : check.verdicts) {
      if (v.verdict == Verdict::missing) continue;
      if (v.device.serial == d.serial && v.device.ip == d.ip && v.device.vendor == d.vendor) return &v;
    }
    return nullptr;
  };
  for (const auto& d : reportOrder(devices)) {
    csv::Row row = deviceFields(d);
    const SiteVerdict* v = d.vendor.empty() ? nullptr : verdictOf(d);
    row.push_back(v != nullptr ? v->expected.ip : "");
    row.push_back(v != nullptr ? verdictName(v->verdict) : "");
    out += csv::line(row);
  }
  for (const auto& v : check.verdicts) {
    if (v.verdict != Verdict::missing) continue;
    csv::Row row(deviceColumns().size());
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
