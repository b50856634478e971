// Runs one prompt for the terminal tests and prints its outcome on a line of
// its own:   RESULT ok [answer]   or   RESULT error [text]
// Exit status 0 after an answer, 2 after an error.
//   prompt_driver select LABEL OPTION...
//   prompt_driver input LABEL DEFAULT OPTIONAL(0|1) ip|host|hostorip|any
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/output.h"
#include "console/prompt.h"

using namespace sitekit;
using namespace sitekit::console;

namespace {

int report(const Status& st, const std::string& answer) {
  if (!st) {
    print(fmt::format("RESULT error [{}]\n", st.error().text()));
    return 2;
  }
  print(fmt::format("RESULT ok [{}]\n", answer));
  return 0;
}

Validator validatorNamed(const std::string& name) {
  if (name == "ip") return IPValidator;
  if (name == "host") return HostValidator;
  if (name == "any") return [](const std::string&) { return Status{}; };
  return HostOrIPValidator;
}

}  // namespace

int main(int argc, char** argv) {
  // A hung-up terminal must end the prompt with an error, not the process.
  ::signal(SIGHUP, SIG_IGN);
  initColours();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "select") {
    std::vector<std::string> options(args.begin() + 2, args.end());
    std::string response;
    Status st = Select(args[1], options, response);
    return report(st, response);
  }
  if (args.size() == 5 && args[0] == "input") {
    auto r = Input(args[1], args[2], args[3] == "1", validatorNamed(args[4]));
    return r ? report({}, *r) : report(r.error(), "");
  }
  fmt::print(stderr, "usage: prompt_driver select LABEL OPTION... | input LABEL DEFAULT 0|1 ip|host|hostorip|any\n");
  return 64;
}
