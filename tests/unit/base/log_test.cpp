#include "base/log.h"

#include <gtest/gtest.h>

namespace sitekit::log {
namespace {

TEST(LogLine, FormatByteForByte) {
  struct Case {
    Level level;
    long secs;
    const char* file;
    int line;
    const char* msg;
    const char* want;
  };
  const Case cases[] = {
      {Level::info, 0, "/src/cli/root.cpp", 12, "Build date: x",
       "\x1b[36mINFO\x1b[0m[0000] root.cpp:12 Build date: x                               "
       " \n"},
      {Level::error, 12345, "run.cpp", 7, "boom\n",
       "\x1b[31mERRO\x1b[0m[12345] run.cpp:7 boom                                         \n"},
      {Level::warning, 3, "a/b/c.cpp", 1, "w", "\x1b[33mWARN\x1b[0m[0003] c.cpp:1 w"
                                               "                                            \n"},
      {Level::debug, 0, "x.cpp", 9, "d",
       "\x1b[37mDEBU\x1b[0m[0000] x.cpp:9 d                                            \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatLine(c.level, c.secs, c.file, c.line, c.msg), c.want) << c.msg;
  }
}

TEST(LogLine, LongMessageIsNotCut) {
  std::string msg(60, 'm');
  std::string line = formatLine(Level::info, 0, "f.cpp", 1, msg);
  EXPECT_NE(line.find(msg + " \n"), std::string::npos);
}

TEST(LogLine, PaddingCountsCharactersAndKeepsDumpLines) {
  std::string line = formatLine(Level::info, 0, "f.cpp", 1, "é");
  EXPECT_NE(line.find("é" + std::string(43, ' ') + " \n"), std::string::npos);
  line = formatLine(Level::debug, 0, "f.cpp", 1, "dump:\nline2\x1b[2J");
  EXPECT_NE(line.find("dump:\nline2\\x1b[2J"), std::string::npos);
}

TEST(Log, DiscardSilencesAndSinkReceivesWholeLines) {
  std::vector<std::string> got;
  setSink([&](std::string_view s) { got.emplace_back(s); });
  discard(true);
  LOG_INFO("hidden {}", 1);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(LOG_DEBUG_ENABLED());
  discard(false);
  LOG_WARN("shown {}", 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("log_test.cpp:"), std::string::npos);
  EXPECT_NE(got[0].find("shown 2"), std::string::npos);
  setSink(nullptr);
}

}  // namespace
}  // namespace sitekit::log
