#include "report/options.h"

#include <unistd.h>

#include "console/output.h"
#include "report/document.h"

namespace sitekit::report {

BuildStamps& stamps() {
  static BuildStamps s;
  return s;
}

void setBuildStamps(const char* buildDate, const char* gitRev) {
  stamps().buildDate = buildDate;
  stamps().gitRev = gitRev;
}

void reserveStdoutForReport() {
  console::setOutputFd(STDERR_FILENO);
  console::initColours(STDERR_FILENO);
}

}  // namespace sitekit::report
