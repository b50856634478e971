// The report flags through the real binary: --version, and discover's
// documents, whose standard output holds the document and nothing else.
// Discovery runs in a fresh, empty network namespace (unshare -n).
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "run_process.h"

namespace sitekit::testing {
namespace {

TEST(Report, VersionOnOneLine) {
  ProcessResult r = runProcess({sitekitBinary(), "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("Korrindale Sitekit 3\\.1, build date [0-9]{8}\\.[0-9]{6}, git rev [0-9a-f]{7}\n")))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(Report, UnknownFormatIsAnErrorWithUsage) {
  for (auto [cmd, format] : {std::pair{"discover", "text"}, {"test", "csv"}}) {
    ProcessResult r = runProcess({sitekitBinary(), cmd, "--format", format});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("Error: --format: ") + format + " not in"), std::string::npos)
        << r.err;
  }
}

TEST(Report, DocumentsAloneOnStandardOutput) {
  if (!isRoot()) GTEST_SKIP() << "needs root for a private network namespace";
  ProcessResult r = runProcess({"unshare", "--net", "--", sitekitBinary(), "discover", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);  // throws on anything but one document
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_TRUE(doc["devices"].empty());
  // The user's texts (no method can start here) go to standard error; the
  // spinner does not, as that is no terminal.
  EXPECT_NE(r.err.find("Failed to start discovery engine ping"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Searching"), std::string::npos) << r.err;

  r = runProcess({"unshare", "--net", "--", sitekitBinary(), "discover", "--format", "csv", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vendor,model,serial,ip,other_ips,mac,mac_vendor,found_by,identified_by\r\n");
}

}  // namespace
}  // namespace sitekit::testing
