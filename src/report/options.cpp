#include "report/options.h"

#include <unistd.h>

#include "console/output.h"

namespace sitekit::report {

void reserveStdoutForReport() {
  console::setOutputFd(STDERR_FILENO);
  console::initColours(STDERR_FILENO);
}

}  // namespace sitekit::report
