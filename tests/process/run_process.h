#pragma once
// Runs a program as a child process and collects its exit status, standard
// output and standard error (or, with a pseudo-terminal, its terminal output).
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sitekit::testing {

// The start of the device table's heading line.
inline constexpr const char* kTableHeading = "Vendor          Model                Serial #";

struct ProcessResult {
  int status = -1;      // exit status; 128+n when killed by signal n
  std::string out;      // standard output (the terminal's output with pty)
  std::string err;      // standard error (empty with pty: merged into out)
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  bool pty = false;                        // run on a pseudo-terminal
  std::string stdinText;                   // written to standard input, then closed (no pty)
  // Called whenever output arrives with all output so far; may act on the
  // child (e.g. send a signal) given its pid. Returns true once done acting.
  std::function<bool(int pid, const std::string& out)> onOutput;
  // With pty: once the output (after the previous step's match) holds the
  // first text, the second is typed on the terminal.
  std::vector<std::pair<std::string, std::string>> keys;
  std::chrono::seconds timeout{60};
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// The environment of this process with extra variables added or replaced,
// as NAME=value entries.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& extra);
// Every child runs in a fresh network namespace of its own (only a loopback
// that is down): nothing a process test starts can send a packet anywhere.
//
// In a forked child: isolates its network, unblocks every signal and runs argv (looked up on PATH)
// with env; exits 127 when that fails.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// True when this test process runs as root (namespaces, setpriv).
bool isRoot();

// The build's sitekit binary and the folder of the test programs.
std::string sitekitBinary();
std::string testProgram(const std::string& name);

}  // namespace sitekit::testing
