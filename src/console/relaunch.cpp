#include "console/relaunch.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/process.h"
#include "console/output.h"

namespace sitekit::console {

std::string shellQuote(std::string_view word) {
  // Inside single quotes nothing is special but the single quote itself,
  // which is written as '\'' (close, escaped quote, reopen).
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

void RelaunchAsRoot(std::string_view msg, const std::vector<std::string>& args) {
  if (::geteuid() == 0) return;

  std::vector<std::string> cmdline = programArgs();
  cmdline.insert(cmdline.end(), args.begin(), args.end());
  cmdline.emplace_back("--nobanner");

  print(fmt::format("{}. Trying sudo...", msg));
  std::vector<std::string> command;
  if (runProgram({"sudo", "-v"}, Streams::null) == 0) {
    command = {"sudo"};
    command.insert(command.end(), cmdline.begin(), cmdline.end());
  } else {
    print("trying su...");
    std::string line;
    for (const auto& w : cmdline) {
      if (!line.empty()) line += ' ';
      line += shellQuote(w);
    }
    command = {"su", "root", "-c", line};
  }
  print("\n");

  // The terminal's Ctrl+C reaches the relaunched program too; this process
  // only waits for it and then ends with status 0 whatever happened.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  runProgram(command, Streams::inherit);
  exitProcess(0);
}

}  // namespace sitekit::console
