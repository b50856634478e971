#pragma once
// The devices a site should have: read from a CSV list (header
// vendor,model,serial,ip; '#' comment lines), from the CSV report that
// `discover --format csv` wrote on an earlier visit, or from its JSON
// document (`discover --format json`).
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sitekit::report {

inline constexpr std::size_t maxExpectedFileSize = std::size_t{16} << 20;
inline constexpr std::size_t maxExpectedLineLength = 4096;
// A device line of a CSV report: a device's texts are as long as it sent
// them, and a report writes each control character or stray byte as \xNN.
inline constexpr std::size_t maxReportLineLength = std::size_t{1} << 20;

// One device of the list. Only vendor is always set; ip is canonical text.
struct ExpectedDevice {
  std::string vendor;
  std::string model;
  std::string serial;
  std::string ip;
  int line = 0;  // where the list names it (CSV: its line; JSON: 0)
};

struct ExpectedList {
  std::string source;  // the file name as given
  std::vector<ExpectedDevice> devices;
};

// The list in text, read as JSON when its first non-blank byte is '{',
// else as CSV (fields without white space at either end; '#' lines are
// comments, but not after a report's header: a report has none). Errors read
// "<source>:<line>: <what is wrong>" (the line left out where the document
// has none). Column names are read without case; the further columns of a
// CSV report are ignored, and so are its hosts without vendor. A list that
// names one device twice (the same vendor and serial number, or without
// serial number the same vendor, model and address; texts compared as
// model/text_key.h has it) is refused, naming both places.
Result<ExpectedList> parseExpected(std::string_view text, const std::string& source);

// The list in the file at path. Anything but a regular file (a directory,
// FIFO, device or socket) is refused before a byte is read, and so is an
// unreadable file or one larger than maxExpectedFileSize, like a malformed
// one.
Result<ExpectedList> readExpected(const std::string& path);

}  // namespace sitekit::report
