#include "console/relaunch.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/process.h"
#include "base/settings.h"
#include "console/output.h"

namespace sitekit::console {
namespace {

// word as a shell reads it: bare when no character in it is special.
std::string shellWord(std::string_view word) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:=,@%+").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  return shellQuote(word);
}

// The note that sudo may drop the setting variables vars, with the command
// line that keeps them: names only, never a value.
std::string sudoEnvironmentNote(const std::vector<std::string>& vars,
                                const std::vector<std::string>& cmdline) {
  if (vars.empty()) return {};
  std::string command = fmt::format("sudo --preserve-env={}", fmt::join(vars, ","));
  for (const auto& w : cmdline) command += " " + shellWord(w);
  return fmt::format(
      "Note: sudo resets the environment and may drop {}; to keep your settings, run: {}",
      fmt::join(vars, " and "), command);
}

bool& keepStatus() {
  static bool keep = false;
  return keep;
}

}  // namespace

void keepRelaunchStatus(bool on) { keepStatus() = on; }

std::vector<std::string> carriedEnvironment() {
  std::vector<std::string> words;
  for (std::string_view name : kCarriedVars) {
    // Read at start-up, before any other task runs.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (const char* v = std::getenv(std::string(name).c_str())) {
      words.push_back(fmt::format("{}={}={}", kCarriedEnvOption, name, v));
    }
  }
  return words;
}

Status takeCarriedEnvironment(std::string_view value) {
  std::size_t eq = value.find('=');
  std::string_view name = value.substr(0, eq);
  if (eq == std::string_view::npos ||
      std::find(kCarriedVars.begin(), kCarriedVars.end(), name) == kCarriedVars.end()) {
    return makeError("{} takes {}=PATH or {}=PATH", kCarriedEnvOption, kCarriedVars[0],
                     kCarriedVars[1]);
  }
  // Before any other task runs (the command line is read first).
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (::setenv(std::string(name).c_str(), std::string(value.substr(eq + 1)).c_str(), 1) != 0) {
    return makeError("{}: {}", kCarriedEnvOption,
                     std::error_code(errno, std::generic_category()).message());
  }
  return Status::success();
}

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
  for (std::string& word : carriedEnvironment()) cmdline.push_back(std::move(word));
  cmdline.emplace_back("--nobanner");

  print(fmt::format("{}. Trying sudo...", msg));
  std::vector<std::string> command;
  std::string note;
  if (runProgram({"sudo", "-v"}, Streams::null) == 0) {
    command = {"sudo"};
    command.insert(command.end(), cmdline.begin(), cmdline.end());
    // sudo's env_reset drops the settings' variables (su keeps them). Their
    // values never go on a command line, where every user could read them.
    note = sudoEnvironmentNote(settings().fromEnvironment, programArgs());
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
  if (!note.empty()) printLine(FmtWarn, note);

  // The terminal's Ctrl+C reaches the relaunched program too; this process
  // only waits for it and then ends with status 0 whatever happened.
  (void)::signal(SIGINT, SIG_IGN);
  (void)::signal(SIGTERM, SIG_IGN);
  int status = runProgram(command, Streams::inherit);
  if (!keepStatus()) exitProcess(0);
  exitProcess(status < 0 ? 1 : status);
}

}  // namespace sitekit::console
