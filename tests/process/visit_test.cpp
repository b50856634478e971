// The store-visit flags through the real binary: refused values and files
// end with status 2 before any search or test starts; a scripted test runs
// without a terminal and its exit status tells the result. Every child runs
// in a fresh, empty network namespace.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "run_process.h"

namespace sitekit::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A folder that every account may enter: a run started as root reads the
// list as the account it continues as.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/sitekit-visit-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    ::chmod(path_.c_str(), 0755);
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
  // A name in the folder that the test makes itself (a FIFO, a socket).
  std::string name(const std::string& n) {
    files_.push_back(path_ + "/" + n);
    return files_.back();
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
      {dir.file("twice.csv", "vendor,serial\nAxis,B8A4\nAXIS , B8A4\n"),
       "twice.csv:3: the same device as line 2 (vendor and serial number)"},
      {dir.file("long.csv", "vendor\n# ok\n" + std::string(10 << 20, 'x') + "\n"),
       "long.csv:3: line longer than 4096 bytes"},
      {dir.file("latin1.csv", "vendor,model\nAxis,C\xe9\n"),
       "latin1.csv:2: byte 0xe9 is not UTF-8 text"},
      {dir.file("empty.csv", ""), "empty.csv: the file is empty"},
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

// Root opens sockets and nothing else: the list is read once root is given
// up, as the account the run continues as (sudo's user here), so a file only
// root may read is refused unseen.
TEST(Visit, ListIsNeverReadAsRoot) {
  if (!isRoot()) GTEST_SKIP() << "needs root to run as root";
  TempDir dir;
  const std::string secret = "$y$j9T$Qm9vdFNlY3JldA";
  std::string shadow = dir.file("shadow", "root:" + secret + ":19000:0:99999:7:::\n");
  ASSERT_EQ(::chmod(shadow.c_str(), 0600), 0);
  ProcessResult r =
      runProcess({sitekitBinary(), "--nobanner", "-l", "discover", "--expect", shadow},
                 {.env = {{"SUDO_UID", "4321"}, {"SUDO_GID", "4322"}}});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "\n");
  EXPECT_NE(r.err.find("\nError: " + shadow + ": Permission denied\n"), std::string::npos) << r.err;
  EXPECT_EQ((r.out + r.err).find("Qm9v"), std::string::npos) << r.err;
  // Refused once root was given up, before any search.
  EXPECT_LT(r.err.find("Continuing as user 4321 (uid 4321, gid 4322)"), r.err.find("Error: "));
  EXPECT_EQ(r.err.find("Starting discoverer"), std::string::npos) << r.err;
}

TEST(Visit, ListThatIsNoRegularFileIsRefusedBeforeAByteIsRead) {
  TempDir dir;
  std::string fifo = dir.name("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string sock = dir.name("sock");
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sun{};
  sun.sun_family = AF_UNIX;
  std::strncpy(sun.sun_path, sock.c_str(), sizeof sun.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&sun), sizeof sun), 0);
  // Without root rights the first process refuses it; with them, the run
  // refuses it once it continues as sudo's user.
  const std::vector<std::string> unprivileged = {"setpriv", "--reuid=65534", "--regid=65534",
                                                 "--clear-groups"};
  const std::map<std::string, std::string> sudoVars = {{"SUDO_UID", "4321"}, {"SUDO_GID", "4322"}};
  for (bool asRoot : {false, true}) {
    if (asRoot && !isRoot()) continue;
    for (const std::string& path : {fifo, sock, std::string("/dev/zero"), dir.path()}) {
      SCOPED_TRACE(path + (asRoot ? " as root" : " unprivileged"));
      std::vector<std::string> argv =
          asRoot || !isRoot() ? std::vector<std::string>{} : unprivileged;
      argv.insert(argv.end(), {sitekitBinary(), "--nobanner", "discover", "--expect", path});
      auto t0 = Clock::now();
      ProcessResult r =
          runProcess(argv, {.env = asRoot ? sudoVars : std::map<std::string, std::string>{},
                            .timeout = std::chrono::seconds(10)});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "\n");
      EXPECT_EQ(r.err, "Error: " + path + ": not a regular file\n");
      EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    }
  }
  ::close(s);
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
