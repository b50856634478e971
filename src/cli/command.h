#pragma once
// The command tree: sitekit with the commands discover and test.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "report/options.h"

namespace CLI {
class App;
}

namespace sitekit::cli {

// Exit statuses of the opt-in flags (every other way out ends with 0, or 1
// after a stop signal during a discovery).
inline constexpr int exitSuccess = 0;
inline constexpr int exitRefused = 2;   // a flag's value or file refused, before any traffic
inline constexpr int exitMismatch = 3;  // the site does not match, or a scripted test failed

// One command of the tree: its parser node, its long text (shown in its own
// help) and its action, which ends with the process's exit status or fails
// with an error that the command line layer reports (status 0).
struct Command {
  CLI::App* app = nullptr;
  std::string longText;
  std::function<Result<int>()> action;
};

// Writes "Error:" and msg on standard error (no usage: the flag's value or
// file is at fault, not the command line's shape); returns exitRefused.
int refuse(const std::string& msg);

// Makes a child command of root with its short and long texts. Words after
// it are accepted and ignored (a relaunch repeats the command word).
Command& addCommand(CLI::App& root, const std::string& name, const std::string& shortText,
                    const std::string& longText);

// Runs the command tree on the process's arguments (all but the program
// path): pre-run step, then the chosen command's action. The exit status:
// 0 unless an opt-in flag's action says otherwise.
int Execute(int argc, char** argv);

// Adds --format to cmd: one of formats (the first is the default) into opts.
void addFormatOption(CLI::App& cmd, report::Options& opts,
                     const std::vector<std::pair<std::string, report::Format>>& formats);

// Adds the test command (flags, checks, action); its report follows opts.
void addTestCommand(CLI::App& root, report::Options& opts);
// The bare root command's action: the operation menu.
void runMenu();

}  // namespace sitekit::cli
