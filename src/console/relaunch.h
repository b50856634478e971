#pragma once
// Making sure an operation runs with root rights, by running the program
// again through sudo (or su when sudo cannot be used).
#include <string>
#include <string_view>
#include <vector>

namespace sitekit::console {

// Returns at once when the process has root rights. Otherwise prints
// "<msg>. Trying sudo...", runs the program's own command line plus args plus
// "--nobanner" as root, waits for it and ends this process with status 0.
void RelaunchAsRoot(std::string_view msg, const std::vector<std::string>& args);

// word quoted for a POSIX shell so that the shell hands it on unchanged.
std::string shellQuote(std::string_view word);

}  // namespace sitekit::console
