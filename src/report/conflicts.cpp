#include "report/conflicts.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/text.h"
#include "report/table.h"

namespace sitekit::report {
namespace {

using model::Device;

// The parties joined as "a and b" or "a, b and c"; makers as they are.
std::string parties(const Device& d) {
  std::string out;
  for (std::size_t i = 0; i < d.conflict.size(); ++i) {
    if (i > 0) out += i + 1 == d.conflict.size() ? " and " : ", ";
    const model::MacClaim& c = d.conflict[i];
    out += c.maker.empty() ? c.mac : fmt::format("{} ({})", c.mac, c.maker);
  }
  return out;
}

std::vector<const Device*> inConflict(const std::vector<Device>& ds) {
  std::vector<const Device*> out;
  for (const Device& d : ds) {
    if (!d.conflict.empty()) out.push_back(&d);
  }
  std::sort(out.begin(), out.end(),
            [](const Device* a, const Device* b) { return compareIPs(a->ip, b->ip); });
  return out;
}

}  // namespace

bool anyConflict(const std::vector<Device>& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const Device& d) { return !d.conflict.empty(); });
}

std::string conflictParties(const Device& d) { return terminalSafe(parties(d)); }

std::vector<std::string> conflictLines(const std::vector<Device>& ds) {
  std::vector<std::string> out;
  for (const Device* d : inConflict(ds)) {
    out.push_back(fmt::format("Address conflict: {} is used by {}", d->ip, conflictParties(*d)));
  }
  return out;
}

Json conflictsJson(const std::vector<Device>& ds) {
  Json out = Json::array();
  for (const Device* d : inConflict(ds)) {
    Json macs = Json::array();
    Json makers = Json::array();
    for (const auto& c : d->conflict) {
      macs.push_back(c.mac);
      makers.push_back(c.maker);
    }
    out.push_back(Json{{"address", d->ip}, {"macs", std::move(macs)}, {"makers", std::move(makers)}});
  }
  return out;
}

std::string conflictNote(const Device& d) {
  if (d.conflict.empty()) return {};
  return csv::textField(fmt::format(
      "used by {}; identification answers came from whichever the switch delivered to",
      parties(d)));
}

}  // namespace sitekit::report
