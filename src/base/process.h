#pragma once
// Process services: the command line as received, running another program,
// ending the process.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sitekit {

// Remembers the command line as the process received it (called by main).
void setProgramArgs(int argc, char** argv);
// The command line as received: program path first, then its arguments.
const std::vector<std::string>& programArgs();

enum class Streams { inherit, null };

// Runs argv[0] (looked up on PATH) with argv, waits for it and returns its
// exit status; -1 when it could not be started or did not exit normally.
int runProgram(const std::vector<std::string>& argv, Streams streams);

// Raises the soft limit of open descriptors to the hard one (as far as the
// system allows); returns the soft limit in force.
std::size_t raiseOpenFileLimit();
// The soft limit of open descriptors in force.
std::size_t openFileLimit();

// Flushes standard output and ends the process at once with status, without
// running static destructors (other tasks may still be running).
[[noreturn]] void exitProcess(int status);

}  // namespace sitekit
