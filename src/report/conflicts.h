#pragma once
// Address conflicts in the reports: two or more MACs answered ARP for one
// address during the search. Nothing is shown when there is none.
#include <string>
#include <vector>

#include "model/device.h"
#include "report/document.h"

namespace sitekit::report {

// True when some record holds a conflict.
bool anyConflict(const std::vector<model::Device>& ds);
// "02:77:00:00:00:29 (Maker A) and 02:77:00:00:99:41 (Maker B)": the MACs
// with their makers (left out when unknown), device text neutralised for
// the terminal.
std::string conflictParties(const model::Device& d);
// One "Address conflict: <ip> is used by <parties>" line per conflict, in
// address order.
std::vector<std::string> conflictLines(const std::vector<model::Device>& ds);
// The JSON `conflicts` array: address, macs, makers per conflict.
Json conflictsJson(const std::vector<model::Device>& ds);
// A row's conflict note for the CSV column (empty without a conflict).
std::string conflictNote(const model::Device& d);

}  // namespace sitekit::report
