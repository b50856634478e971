// sitekit: a field utility for the people who install people counters and
// network cameras in stores.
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
  sitekit::exitProcess(sitekit::cli::Execute(argc, argv));
}
