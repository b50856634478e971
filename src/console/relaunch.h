#pragma once
// Making sure an operation runs with root rights, by running the program
// again through sudo (or su when sudo cannot be used).
#include <string>
#include <string_view>
#include <vector>

namespace sitekit::console {

// Returns at once when the process has root rights. Otherwise prints
// "<msg>. Trying sudo...", runs the program's own command line plus args plus
// "--nobanner" as root, waits for it and ends this process with status 0
// (see keepRelaunchStatus).
void RelaunchAsRoot(std::string_view msg, const std::vector<std::string>& args);

// With on, a relaunch ends this process with the relaunched run's exit
// status (1 when it could not start or was ended by a signal), so that the
// statuses of the opt-in flags survive it; off (the default), with 0
// whatever happened. Set once, before RelaunchAsRoot.
void keepRelaunchStatus(bool on);

// word quoted for a POSIX shell so that the shell hands it on unchanged.
std::string shellQuote(std::string_view word);

}  // namespace sitekit::console
