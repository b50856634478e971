#pragma once
// The command tree: sitekit with the commands discover and test.
#include <functional>
#include <string>

#include "base/result.h"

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

// Adds the test command (flags, checks, action).
void addTestCommand(CLI::App& root);
// The bare root command's action: the operation menu.
void runMenu();

}  // namespace sitekit::cli
