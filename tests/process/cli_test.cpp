// The command tree, banner, logging switch and root relaunch, through the
// real binary (which runProcess starts in a fresh, empty network namespace,
// so nothing can leave this machine).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run_process.h"

namespace sitekit::testing {
namespace {

TEST(Cli, BannerEmptyLineAndNoLogWithoutFlag) {
  ProcessResult r = runProcess({sitekitBinary(), "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("discover"), std::string::npos);
  EXPECT_EQ(r.out.find("nobanner"), std::string::npos);  // hidden

  // The bare command's menu can't read a terminal here and ends after its
  // own empty line.
  r = runProcess({sitekitBinary()}, {.env = {{"TERM", "xterm"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Korrindale Sitekit 3.1.\n\n\n");  // not a terminal: no escapes
  EXPECT_EQ(r.err, "");

  r = runProcess({sitekitBinary(), "--nobanner"});
  EXPECT_EQ(r.out, "\n\n");
  EXPECT_EQ(r.err, "");

  r = runProcess({sitekitBinary(), "-l"});
  EXPECT_NE(r.err.find("INFO\x1b[0m[0000] root.cpp:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Build date: "), std::string::npos);
  EXPECT_NE(r.err.find(", Git rev: "), std::string::npos);

  r = runProcess({sitekitBinary(), "--nobanner", "--logs"});
  EXPECT_EQ(r.err.find("Build date"), std::string::npos);
}

TEST(Cli, ColoursOnlyOnATerminalThatIsNotDumb) {
  // The banner, up to the menu (left with Ctrl+C).
  auto banner = [](const std::string& term) {
    ProcessOptions o;
    o.env["TERM"] = term;
    o.pty = true;
    o.keys = {{"Select operation", "\x03"}};
    ProcessResult r = runProcess({sitekitBinary()}, o);
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  EXPECT_EQ(banner("xterm").rfind("\x1b[36;1mKorrindale Sitekit 3.1.\r\n\x1b[0m\r\n", 0), 0u);
  EXPECT_EQ(banner("dumb").rfind("Korrindale Sitekit 3.1.\r\n\r\n", 0), 0u);
}

TEST(Cli, UnknownWordsAndFlagsGiveErrorAndUsageButStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {
      {{"--bogus"}, "Usage: sitekit [OPTIONS] [COMMAND]"},
      {{"bogus"}, "Usage: sitekit [OPTIONS] [COMMAND]"},
      {{"discover", "--bogus"}, "Usage: sitekit discover [OPTIONS]"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{sitekitBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // nothing runs, not even the banner
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
}

TEST(Cli, HelpCommandAndLongText) {
  ProcessResult r = runProcess({sitekitBinary(), "help", "discover"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Discovers devices on the local network that support the UPnP protocol."),
            std::string::npos)
      << r.out;
  r = runProcess({sitekitBinary(), "help"});
  EXPECT_NE(r.out.find("Discovers devices\n"), std::string::npos) << r.out;
}

TEST(Cli, RepeatedCommandWordRunsDiscoveryOnce) {
  if (!isRoot()) GTEST_SKIP() << "needs root: a discovery as another user relaunches through sudo";
  ProcessResult r = runProcess({sitekitBinary(), "discover", "discover", "--nobanner"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\n", 0), 0u);  // the empty line comes first
  auto first = r.out.find(kTableHeading);
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kTableHeading, first + 1), std::string::npos);
  EXPECT_NE(r.out.find(std::string(95, '-') + "\n"), std::string::npos);
  EXPECT_EQ(r.err, "");  // no log without -l
}

// A discovery where libcurl can't be opened (an empty file mounted over it,
// in a mount namespace of the run's own) says so once, in the failure
// colour, and goes on with the methods that don't need it.
TEST(Cli, DiscoveryWithoutLibcurlSaysSoAndGoesOn) {
  if (!isRoot()) GTEST_SKIP() << "needs root for a private mount namespace";
  const std::string hide =
      "lib=$(ldconfig -p | awk '/libcurl\\.so\\.4 /{print $NF; exit}') && [ -n \"$lib\" ] && "
      "mount --bind /dev/null \"$lib\" && exec \"$@\"";
  ProcessResult r = runProcess(
      {"unshare", "-m", "--propagation", "private", "sh", "-c", hide, "sh", sitekitBinary(),
       "discover", "--nobanner"},
      {.env = {{"TERM", "xterm"}}, .pty = true});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "\x1b[31;1mFailed to load libcurl.so.4: devices are not asked over HTTP (";
  auto at = r.out.find(line);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "said once";
  EXPECT_NE(r.out.find(kTableHeading, at), std::string::npos) << "the table follows";
}

// A user without root rights, with sudo and su replaced by fakes that record
// what they were given.
class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!isRoot()) GTEST_SKIP() << "needs root to become an unprivileged user";
    char tmpl[] = "/tmp/sitekit-relaunch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0777);
    writeScript("sudo",
                "if [ \"$1\" = -v ]; then\n"
                "  echo \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" > \"$LOG.v\"\n"
                "  exit \"$SUDO_V\"\n"
                "fi\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LOG.sudo\"\n"
                "exit 7\n");
    writeScript("su",
                "printf '%s\\n' \"$1\" \"$2\" > \"$LOG.su\"\n"
                "eval \"set -- $3\"\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LOG.words\"\n"
                "exit 5\n");
    // The binary must be reachable by the unprivileged user.
    ProcessResult r = runProcess(asUser({"test", "-x", sitekitBinary()}));
    if (r.status != 0) GTEST_SKIP() << "the build folder is not accessible to other users";
  }
  void TearDown() override {
    if (!dir_.empty()) runProcess({"rm", "-rf", dir_});
  }

  void writeScript(const std::string& name, const std::string& body) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }
  std::vector<std::string> asUser(std::vector<std::string> argv) {
    argv.insert(argv.begin(),
                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
  }
  ProcessResult run(const std::string& sudoV,
                    std::vector<std::string> args = {"discover", "a b", "x;$(id)'q\"", "-l"},
                    std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), sitekitBinary());
    // The relaunch hands on the trust store's variables: only a test's own.
    for (const char* carried : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (env.count(carried) == 0) args.insert(args.begin(), {"env", "-u", carried});
    }
    env.insert({{"PATH", dir_ + ":/usr/bin:/bin"}, {"LOG", dir_ + "/log"}, {"SUDO_V", sudoV}});
    return runProcess(asUser(args), {.env = env});
  }
  std::string read(const std::string& suffix) {
    std::ifstream f(dir_ + "/log" + suffix);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(Relaunch, ThroughSudoWithTheSameWordsPlusNobanner) {
  ProcessResult r = run("0");
  EXPECT_EQ(r.status, 0);  // whatever the relaunched run's status (7)
  EXPECT_EQ(r.out, "Korrindale Sitekit 3.1.\n\nDiscovery requires root. Trying sudo...\n");
  EXPECT_EQ(read(".v"), "/dev/null /dev/null /dev/null\n");
  EXPECT_EQ(read(".sudo"), sitekitBinary() + "\ndiscover\na b\nx;$(id)'q\"\n-l\ndiscover\n--nobanner\n");
}

TEST_F(Relaunch, ThroughSuWhenSudoCannotBeUsed) {
  ProcessResult r = run("1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Korrindale Sitekit 3.1.\n\nDiscovery requires root. Trying sudo...trying su...\n");
  EXPECT_EQ(read(".su"), "root\n-c\n");
  // The shell hands every word on unchanged.
  EXPECT_EQ(read(".words"), sitekitBinary() + "\ndiscover\na b\nx;$(id)'q\"\n-l\ndiscover\n--nobanner\n");
}

TEST_F(Relaunch, DhcpTestHandsOnBothChoicesBeforeAnyQuestion) {
  ProcessResult r = run("0", {"test", "--xovis", "--dhcp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Korrindale Sitekit 3.1.\n\nThe DHCP test requires root. Trying sudo...\n");
  EXPECT_EQ(read(".sudo"),
            sitekitBinary() + "\ntest\n--xovis\n--dhcp\ntest\n--xovis\n--dhcp\n--nobanner\n");
}

TEST_F(Relaunch, OptInFlagsAndTheRelaunchedStatusGoThrough) {
  // Scripted, with standard input no terminal: nothing is asked first.
  ProcessResult r = run("0", {"test", "--xovis", "--dhcp", "--ntp-server", "ntp.example.net",
                              "--remote-mgr", "", "--yes"});
  EXPECT_EQ(r.status, 7);  // the relaunched run's status
  EXPECT_EQ(r.out, "Korrindale Sitekit 3.1.\n\nThe DHCP test requires root. Trying sudo...\n");
  EXPECT_EQ(read(".sudo"), sitekitBinary() +
                               "\ntest\n--xovis\n--dhcp\n--ntp-server\nntp.example.net\n--remote-mgr\n\n"
                               "--yes\ntest\n--xovis\n--dhcp\n--nobanner\n");

  std::string list = dir_ + "/site.csv";
  std::ofstream(list) << "vendor,serial\nAxis,B8A44F1A0021\n";
  r = run("1", {"discover", "--expect", list});
  EXPECT_EQ(r.status, 5);  // through su
  EXPECT_EQ(read(".words"), sitekitBinary() + "\ndiscover\n--expect\n" + list + "\ndiscover\n--nobanner\n");
}

TEST_F(Relaunch, SudoNoteNamesTheSettingsNeverTheirValues) {
  std::map<std::string, std::string> env = {{"SITEKIT_AXIS_USER", "installer"},
                                            {"SITEKIT_AXIS_PASSWORD", "s3cret"}};
  ProcessResult r = run("0", {"discover", "a b", "x;$(id)'q\"", "-l"}, env);
  EXPECT_EQ(r.out,
            "Korrindale Sitekit 3.1.\n\nDiscovery requires root. Trying sudo...\n"
            "Note: sudo resets the environment and may drop SITEKIT_AXIS_USER and "
            "SITEKIT_AXIS_PASSWORD; to keep your settings, run: sudo "
            "--preserve-env=SITEKIT_AXIS_USER,SITEKIT_AXIS_PASSWORD " +
                sitekitBinary() + " discover 'a b' 'x;$(id)'\\''q\"' -l\n");
  EXPECT_EQ(read(".sudo"), sitekitBinary() + "\ndiscover\na b\nx;$(id)'q\"\n-l\ndiscover\n--nobanner\n");
  EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);

  // su keeps the environment: nothing to say.
  r = run("1", {"discover", "a b", "x;$(id)'q\"", "-l"}, {{"SITEKIT_AXIS_PASSWORD", "s3cret"}});
  EXPECT_EQ(r.out,
            "Korrindale Sitekit 3.1.\n\nDiscovery requires root. Trying sudo...trying su...\n");
  EXPECT_EQ(read(".su").find("s3cret"), std::string::npos);
}

// The trust store's variables, which sudo's env_reset drops, go through as
// words of the command line, and the relaunched run sets them again: here
// the fake sudo clears the environment and runs the words, and that run
// (no root either) relaunches once more with the variables it was handed.
TEST_F(Relaunch, TrustStoreVariablesGoThroughSudo) {
  writeScript("sudo",
              "[ \"$1\" = -v ] && exit \"$SUDO_V\"\n"
              "n=$(cat \"$LOG.n\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$LOG.n\"\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$LOG.sudo$n\"\n"
              "[ $n -ge 2 ] && exit 7\n"
              "exec env -i PATH=\"$PATH\" LOG=\"$LOG\" SUDO_V=0 \"$@\"\n");
  const std::string file = "--carried-env=SSL_CERT_FILE=/etc/corp/ca bundle.pem";
  const std::string dir = "--carried-env=SSL_CERT_DIR=";
  ProcessResult r = run("0", {"test", "--xovis", "--dhcp"},
                        {{"SSL_CERT_FILE", "/etc/corp/ca bundle.pem"}, {"SSL_CERT_DIR", ""}});
  EXPECT_EQ(r.status, 0);
  const std::string words = "\ntest\n--xovis\n--dhcp\n" + file + "\n" + dir + "\n--nobanner\n";
  EXPECT_EQ(read(".sudo1"), sitekitBinary() + "\ntest\n--xovis\n--dhcp" + words);
  const std::string first = read(".sudo1");
  EXPECT_EQ(read(".sudo2"), first.substr(0, first.size() - 1) + words);

  // su keeps the environment, and carries them all the same.
  r = run("1", {"discover"}, {{"SSL_CERT_DIR", "/etc/corp/certs"}});
  EXPECT_EQ(read(".words"), sitekitBinary() +
                                "\ndiscover\ndiscover\n--carried-env=SSL_CERT_DIR=/etc/corp/certs\n"
                                "--nobanner\n");

  // Nothing else is carried that way.
  r = runProcess({sitekitBinary(), "--carried-env=LD_PRELOAD=/tmp/x.so", "--version"});
  EXPECT_NE((r.out + r.err).find("--carried-env takes SSL_CERT_FILE=PATH or SSL_CERT_DIR=PATH"),
            std::string::npos)
      << r.out << r.err;
}

TEST_F(Relaunch, SudoNoteNamesTheOnvifSettingsToo) {
  ProcessResult r = run("0", {"discover"},
                        {{"SITEKIT_ONVIF_PASSWORD", "0nv1f"}, {"SITEKIT_ONVIF_USER", "admin"}});
  EXPECT_EQ(r.out,
            "Korrindale Sitekit 3.1.\n\nDiscovery requires root. Trying sudo...\n"
            "Note: sudo resets the environment and may drop SITEKIT_ONVIF_USER and "
            "SITEKIT_ONVIF_PASSWORD; to keep your settings, run: sudo "
            "--preserve-env=SITEKIT_ONVIF_USER,SITEKIT_ONVIF_PASSWORD " +
                sitekitBinary() + " discover\n");
  EXPECT_EQ((r.out + r.err + read(".sudo")).find("0nv1f"), std::string::npos);

  r = run("1", {"discover"}, {{"SITEKIT_ONVIF_PASSWORD", "0nv1f"}});
  EXPECT_EQ(read(".su").find("0nv1f"), std::string::npos);
}

}  // namespace
}  // namespace sitekit::testing
