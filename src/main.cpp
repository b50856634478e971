// sitekit: a field utility for the people who install people counters and
// network cameras in stores.
#include <curl/curl.h>

#include "base/log.h"
#include "base/process.h"
#include "base/settings.h"
#include "cli/command.h"
#include "console/output.h"

int main(int argc, char** argv) {
  sitekit::log::configureLogging();
  sitekit::setProgramArgs(argc, argv);
  sitekit::loadSettings();
  sitekit::console::initColours();
  // libcurl's global set-up is not thread-safe: do it before any task starts.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  sitekit::cli::Execute(argc, argv);
  sitekit::exitProcess(0);
}
