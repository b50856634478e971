#include "base/settings.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace sitekit {
namespace {

TEST(Settings, FromTheEnvironmentElseDefaults) {
  struct Case {
    const char* user;  // nullptr: unset
    const char* password;
    const char* wantUser;
    const char* wantPassword;
    std::vector<std::string> from;
  } cases[] = {
      {nullptr, nullptr, "root", "quxo", {}},
      {"installer", nullptr, "installer", "quxo", {"SITEKIT_AXIS_USER"}},
      {nullptr, "", "root", "", {"SITEKIT_AXIS_PASSWORD"}},  // set but empty: empty
      {"a b", "p=w'd", "a b", "p=w'd", {"SITEKIT_AXIS_USER", "SITEKIT_AXIS_PASSWORD"}},
  };
  auto set = [](const char* name, const char* v) {
    if (v == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, v, 1);
    }
  };
  for (const auto& c : cases) {
    set("SITEKIT_AXIS_USER", c.user);
    set("SITEKIT_AXIS_PASSWORD", c.password);
    loadSettings();
    EXPECT_EQ(settings().axisUser, c.wantUser);
    EXPECT_EQ(settings().axisPassword, c.wantPassword);
    EXPECT_EQ(settings().fromEnvironment, c.from);
  }
  set("SITEKIT_AXIS_USER", nullptr);
  set("SITEKIT_AXIS_PASSWORD", nullptr);
  loadSettings();
}

}  // namespace
}  // namespace sitekit
