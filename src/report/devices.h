#pragma once
// What a discovery run found, for people (the table) and for programs (a
// JSON document, CSV lines).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/csv.h"
#include "model/device.h"
#include "net/interfaces.h"
#include "report/document.h"
#include "report/options.h"

namespace sitekit::report {

// The version of the JSON document's layout; raised when a field changes
// meaning or goes away (new fields keep it).
inline constexpr int devicesSchema = 1;

// The run around the records.
struct RunInfo {
  std::chrono::system_clock::time_point started;
  std::int64_t durationMs = 0;
  std::vector<net::NetInterface> interfaces;  // the interfaces searched
};

// The records in the table's order: vendors ascending with the unknown
// vendor last, then model, then address.
std::vector<model::Device> reportOrder(std::vector<model::Device> ds);

// One element of the document's "devices" array (details: as below).
Json deviceJson(const model::Device& d, bool details = false);
// The JSON document: schema, program, start, duration, interfaces, devices,
// and conflicts when there is one.
// With details (discover --onvif) each device also holds firmware and
// hardware_id.
Json devicesDocument(const std::vector<model::Device>& ds, const RunInfo& run,
                     bool details = false);
std::string devicesJson(const std::vector<model::Device>& ds, const RunInfo& run,
                        bool details = false);
// The CSV columns of a device, and its fields in their order (device text
// as csv::textField writes it); with details, firmware and hardware_id
// after the others; with conflicts (some address has one), the conflict
// note last.
csv::Row deviceColumns(bool details = false, bool conflicts = false);
csv::Row deviceFields(const model::Device& d, bool details = false, bool conflicts = false);
// The header line and one line per device.
std::string devicesCsv(const std::vector<model::Device>& ds, bool details = false);

// The lines after the table of --onvif and --cameras: one per device set
// to another network than the searched ones (with the settings it gave),
// then one per camera that waits for its first password; empty when there
// are none. Devices without a vendor count only with all.
std::string cameraNotes(const std::vector<model::Device>& ds,
                        const std::vector<net::NetInterface>& searched, bool all = false);

// Prints what opts asks for: the table (with the unidentified hosts when
// opts.all), or the document on standard output; with opts.expected, the
// site check after the table or inside the document. False when the site
// does not match the list.
bool showDevices(const std::vector<model::Device>& ds, const RunInfo& run, const Options& opts);

}  // namespace sitekit::report
