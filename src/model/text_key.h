#pragma once
// The one rule by which the texts of device records are compared wherever
// two meet: the merge, a list's repeated lines and the site check. A text is
// compared as a report writes it (terminalSafe: a device's text and the same
// text read back from a CSV or JSON report agree), without white space at
// either end (a padded field reads back trimmed).
#include <string>
#include <string_view>

namespace sitekit::model {

// A maker's or a model's name as compared: ASCII letters without case
// ("AXIS" and "Axis" are one maker).
std::string nameKey(std::string_view text);

// A serial number as compared: its case kept, so that two devices whose
// serial numbers differ in case alone stay two devices.
std::string serialKey(std::string_view text);

}  // namespace sitekit::model
