#pragma once
// Making sure an operation runs with root rights, by running the program
// again through sudo (or su when sudo cannot be used).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

// The variables of the platform's trust store (OpenSSL's default paths),
// which sudo's env_reset drops: the relaunch hands them on as words of its
// command line (paths, never secrets), and the relaunched run sets them
// again. They are read only once root rights are given up (test --deep).
inline constexpr std::array<std::string_view, 2> kCarriedVars = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
// The hidden option that carries one: --carried-env=NAME=VALUE.
inline constexpr std::string_view kCarriedEnvOption = "--carried-env";

// The words that carry the kCarriedVars set in this process's environment.
std::vector<std::string> carriedEnvironment();
// Sets the variable that a word's value (NAME=VALUE) carries; an error for
// a name not in kCarriedVars. Call before any task starts.
Status takeCarriedEnvironment(std::string_view value);

// word quoted for a POSIX shell so that the shell hands it on unchanged.
std::string shellQuote(std::string_view word);

}  // namespace sitekit::console
