// The store-visit flags through the real binary: refused values and files
// end with status 2 before any search or test starts; a scripted test runs
// without a terminal and its exit status tells the result. Every child runs
// in a fresh, empty network namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "run_process.h"

namespace sitekit::testing {
namespace {

using Clock = std::chrono::steady_clock;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/sitekit-visit-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    for (const auto& f : files_) std::remove(f.c_str());
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name, const std::string& text) {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    files_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(Visit, MalformedExpectedListIsRefusedBeforeAnySearch) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("quote.csv", "vendor,serial\nAxis,\"B8A4\n"),
       "quote.csv:2: quote at column 6 is never closed"},
      {dir.file("column.csv", "vendor,serail\n"), "column.csv:1: unknown column \"serail\""},
      {dir.file("twice.csv", "vendor,serial\nAxis,B8A4\nAXIS,b8a4\n"),
       "twice.csv:3: the same device as line 2 (vendor and serial number)"},
      {dir.file("long.csv", "vendor\n# ok\n" + std::string(10 << 20, 'x') + "\n"),
       "long.csv:3: line longer than 4096 bytes"},
      {dir.file("latin1.csv", "vendor,model\nAxis,C\xe9\n"),
       "latin1.csv:2: byte 0xe9 is not UTF-8 text"},
      {dir.file("empty.csv", ""), "empty.csv: the file is empty"},
      {dir.path(), ": is a directory, not a list of devices"},
      {dir.path() + "/none.csv", "none.csv: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto t0 = Clock::now();
    ProcessResult r = runProcess({sitekitBinary(), "--nobanner", "discover", "--expect", c.path});
    EXPECT_EQ(r.status, 2) << c.path;
    EXPECT_EQ(r.out, "\n");  // the pre-run step's empty line; no spinner, no table
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));  // no 5-second search ran
  }
}

TEST(Visit, InterfaceThatCannotBeSearchedIsRefused) {
  // A fresh namespace holds only a loopback interface that is down.
  for (const char* name : {"eth9", "lo"}) {
    ProcessResult r = runProcess({sitekitBinary(), "--nobanner", "discover", "--interface", name});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.out, "\n");
    EXPECT_NE(r.err.find("(no interface would do)"), std::string::npos) << r.err;
  }
}

TEST(Visit, ScriptedTestRefusesBadAnswersAndNamesMissingOnesWithoutATerminal) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--xovis", "--static", "--dns-server", "10.23.0", "--yes"},
       "Error: --dns-server \"10.23.0\": Invalid IP address\n"},
      {{"--xovis", "--dhcp", "--ntp-server", "ntp_1"}, "Error: --ntp-server \"ntp_1\": Invalid hostname or IP\n"},
      {{"--brickstream", "--static", "--dns-server", "10.23.0.1", "--ntp-server", "ntp.example.net",
        "--remote-mgr", "mgr.example.net"},
       "Error: --remote-mgr \"mgr.example.net\": Invalid IP address\n"},
      {{"--static", "--dns-server", "10.23.0.1", "--yes"},
       "Error: no terminal to ask \"Select sensor type\": give --tamsel, --xovis or --brickstream\n"},
      {{"--xovis", "--static", "--dns-server", "10.23.0.1", "--yes"},
       "Error: no terminal to ask \"NTP server\": give --ntp-server\n"},
      {{"--tamsel", "--yes"}, "Error: no terminal to ask \"Select network type\": give --dhcp or --static\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{sitekitBinary(), "--nobanner", "test"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.out, "\n");  // nothing ran: no instructions, no test line
    EXPECT_EQ(r.err, c.error);
  }
}

TEST(Visit, ScriptedTestRunsWithoutATerminalAndItsStatusTellsTheResult) {
  // Nothing answers in an empty namespace: every check fails at once.
  std::vector<std::string> argv{sitekitBinary(), "--nobanner", "test", "--tamsel", "--static",
                                "--dns-server", "127.0.0.1"};
  ProcessResult r = runProcess(argv);
  EXPECT_EQ(r.status, 0);  // without --yes, statuses stay as they were
  EXPECT_NE(r.out.find("Hit enter to run the test"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("All tests complete."), std::string::npos) << r.out;

  argv.emplace_back("--yes");
  r = runProcess(argv);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(r.out.find("Hit enter"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DNS server IP"), std::string::npos) << r.out;  // nothing asked
  EXPECT_NE(r.out.find("Testing AWS DNS...   FAIL ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("All tests complete."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sitekit::testing
