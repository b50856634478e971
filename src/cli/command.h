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

// One command of the tree: its parser node, its long text (shown in its own
// help) and its action, which may fail with an error that the command line
// layer reports.
struct Command {
  CLI::App* app = nullptr;
  std::string longText;
  std::function<Status()> action;
};

// Makes a child command of root with its short and long texts. Words after
// it are accepted and ignored (a relaunch repeats the command word).
Command& addCommand(CLI::App& root, const std::string& name, const std::string& shortText,
                    const std::string& longText);

// Runs the command tree on the process's arguments (all but the program
// path): pre-run step, then the chosen command's action. The outcome is not
// used: the caller ends the process with status 0.
void Execute(int argc, char** argv);

// Adds --format to cmd: one of formats (the first is the default) into opts.
void addFormatOption(CLI::App& cmd, report::Options& opts,
                     const std::vector<std::pair<std::string, report::Format>>& formats);

// Adds the test command (flags, checks, action); its report follows opts.
void addTestCommand(CLI::App& root, report::Options& opts);
// The bare root command's action: the operation menu.
void runMenu();

}  // namespace sitekit::cli
