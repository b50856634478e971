#include "model/text_key.h"

#include "base/text.h"

namespace sitekit::model {

// terminalSafe first: the white space it leaves is the white space a report
// holds (a tab is written \x09, and kept).
std::string serialKey(std::string_view text) {
  return std::string(trimWhiteSpace(terminalSafe(text)));
}

std::string nameKey(std::string_view text) {
  return lowerAscii(serialKey(text));
}

}  // namespace sitekit::model
