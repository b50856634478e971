#include "cli/command.h"

namespace sitekit::cli {

void addTestCommand(CLI::App&) {}

void runMenu() {}

}  // namespace sitekit::cli
