#pragma once
// The test's questions: the sensor and network types, then the servers that
// the checks need, each asked unless the command line answers it; and the
// instructions for connecting the laptop.
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/test_results.h"

namespace sitekit::sitetest {

// Answers given on the command line instead of at the prompts.
struct Scripted {
  std::optional<std::string> dnsServer;  // --dns-server (static network)
  std::optional<std::string> ntpServer;  // --ntp-server
  std::optional<std::string> remoteMgr;  // --remote-mgr; empty: the prompt's empty answer
  bool yes = false;                      // --yes: no "Hit enter" wait
  bool deep = false;                     // --deep: the DHCP-servers and TLS checks too (no answer)
  // Any of the flags above was given (the scripted mode).
  bool any() const { return dnsServer || ntpServer || remoteMgr || yes; }
};

// Checks each given answer with its question's validator; the error names
// the flag, the value and the validator's message.
Status checkScripted(const Scripted& s);
// With the options and answers given, the first question the sequence would
// still have to ask, as an error naming the flags that answer it; success
// when nothing is left to ask.
Status unansweredQuestion(const model::Option* sensOpt, const model::Option* netOpt,
                          const Scripted& s);

// The sensor and network types: the ones given (not nullptr), the others
// chosen at a prompt. The prompt's error when a choice is abandoned.
Result<model::TestAnswers> askTypes(const model::Option* sensOpt, const model::Option* netOpt);
// a with the servers its types need (a static network's DNS server; the NTP
// server and remote manager of a sensor that has one), from script or typed
// in. The prompt's error when one is abandoned.
Result<model::TestAnswers> askServers(model::TestAnswers a, const Scripted& script);

// Prints the connection instructions and, with waitForKey, waits for the
// Enter key.
void showInstructions(const model::Option& netOpt, bool waitForKey = true);

}  // namespace sitekit::sitetest
