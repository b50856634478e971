#pragma once
// The device table printed at the end of a discovery run.
#include <string>
#include <string_view>
#include <vector>

#include "model/device.h"

namespace sitekit::report {

// Groups by vendor (ascending bytes), leaves out the unknown vendor (only
// counted in the log), sorts each group by model then address, and prints.
// With all, the unknown vendor's hosts follow as a last group
// "(unidentified)", by address, with the MAC maker as model and the MAC as
// serial number.
void printDevices(const std::vector<model::Device>& ds, bool all = false);
// The bold column heading and the line of ruleWidth hyphens.
void printHeader();
// One row; device text is made terminal-safe first. The Secondary IP column
// shows the first of shownOtherIPs that is not an IPv6 link-local address.
void printDevice(const model::Device& d);

// The column heading's text, without its bold and its line break.
std::string headingText();
// The hyphens under the heading.
inline constexpr std::size_t ruleWidth = 95;
// The text of printDevice's row, without its line break.
std::string deviceRowText(const model::Device& d);

// A row of the table: the record it shows (an index into the records) and
// the record as the row shows it.
struct TableRow {
  std::size_t index = 0;
  model::Device shown;
};
// The rows of printDevices, group by group (each group is followed by an
// empty line; rows that sort alike keep the records' order), and how many
// records without a vendor were left out.
struct TableLayout {
  std::vector<std::vector<TableRow>> groups;
  std::size_t leftOut = 0;
};
TableLayout tableLayout(const std::vector<model::Device>& ds, bool all);
// str cut to maxLen bytes with "…" at the end, never inside a character.
std::string truncate(std::string_view str, std::size_t maxLen);
// True when ip1 sorts before ip2 as 16-byte addresses (non-addresses first).
bool compareIPs(std::string_view ip1, std::string_view ip2);

}  // namespace sitekit::report
