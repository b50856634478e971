#include "base/fd_report.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "net/fd.h"
#include "support/sockets.h"

namespace sitekit {
namespace {

TEST(FdReport, ListsEachOpenDescriptorWithItsKind) {
  net::Fd udp = ::sitekit::testing::testSocket(AF_INET, SOCK_DGRAM);
  net::Fd tcp6 = ::sitekit::testing::testSocket(AF_INET6, SOCK_STREAM);
  ASSERT_TRUE(udp && tcp6);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  net::Fd r(p[0]), w(p[1]);

  std::string path = ::testing::TempDir() + "fd_report_test.txt";
  ::unlink(path.c_str());
  ::setenv("SITEKIT_FD_REPORT", path.c_str(), 1);
  reportOpenDescriptors();
  ::unsetenv("SITEKIT_FD_REPORT");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string report = "\n" + text.str();
  ::unlink(path.c_str());

  EXPECT_NE(report.find(fmt::format("\n{} socket inet dgram\n", udp.get())), std::string::npos)
      << report;
  EXPECT_NE(report.find(fmt::format("\n{} socket inet6 stream\n", tcp6.get())), std::string::npos);
  EXPECT_NE(report.find(fmt::format("\n{} pipe\n", r.get())), std::string::npos);
  EXPECT_NE(report.find("\n0 "), std::string::npos);
}

}  // namespace
}  // namespace sitekit
