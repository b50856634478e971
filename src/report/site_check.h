#pragma once
// The site check: what a discovery run found, compared with the devices the
// site should have.
#include <string>
#include <vector>

#include "console/output.h"
#include "model/device.h"
#include "report/document.h"
#include "report/expected.h"

namespace sitekit::report {

enum class Verdict {
  found,       // the expected device, at its address
  moved,       // the expected device (by serial number), at another address
  missing,     // not found
  unexpected,  // an identified device that the list does not hold
};

// "found", "moved", "missing" or "unexpected".
const char* verdictName(Verdict v);

// One line of the check: the expected device (empty for unexpected) and the
// device found (empty for missing).
struct SiteVerdict {
  Verdict verdict = Verdict::missing;
  ExpectedDevice expected;
  model::Device device;
};

struct SiteCheck {
  std::vector<SiteVerdict> verdicts;  // the list's order, then the unexpected ones
  int found = 0;
  int moved = 0;
  int missing = 0;
  int unexpected = 0;

  // Every expected device is at its address and nothing else is there.
  bool matches() const { return moved == 0 && missing == 0 && unexpected == 0; }
  // "Site check: 7 found, 1 moved, 1 missing, 1 unexpected"
  std::string summary() const;
};

// Pairs the list's devices with the devices found so that as many as can be
// are found, whatever the order of the list. An expected device with a
// serial number fits the found device of its vendor with that serial
// number: found when the list gives no address or one of the device's
// addresses, else moved. One without fits a device of its vendor and model
// (the model only when the list gives one) at its address (anywhere when
// the list gives none). Texts are compared as text_key.h has them (a vendor
// of white space alone is none).
// Devices without a vendor are never matched nor unexpected, and neither is
// a device's second row (its vendor alone, with the MAC address of a fuller
// record of that vendor).
SiteCheck checkSite(const std::vector<model::Device>& devices, const ExpectedList& expected);

// The check as printed after the device table: a heading naming source, one
// row per verdict (expected and found address side by side), the summary.
std::string siteCheckText(const SiteCheck& check, const std::string& source, bool colours);
// A verdict's row as siteCheckText prints it, without the line break: the
// verdict column, painted in format, then the columns of the devices.
struct VerdictRow {
  const console::Format* format = nullptr;
  std::string verdict;
  std::string rest;
};
VerdictRow verdictRow(const SiteVerdict& v);
// {"expected": source, "match", "summary": {counts}, "verdicts": [...]}.
Json siteCheckJson(const SiteCheck& check, const std::string& source);
// The device CSV's lines with the columns expected_ip and verdict added:
// every device with its verdict (empty for one without a vendor), then one
// line per missing device from the list. details: as devicesCsv.
std::string siteCheckCsv(const std::vector<model::Device>& devices, const SiteCheck& check,
                         bool details = false);

}  // namespace sitekit::report
