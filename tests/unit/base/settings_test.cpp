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

// The ONVIF credentials have no default; the names that were set come in
// the order of kSettingVars, whatever the environment's.
TEST(Settings, OnvifCredentialsWithoutDefault) {
  ::unsetenv("SITEKIT_ONVIF_USER");
  ::unsetenv("SITEKIT_ONVIF_PASSWORD");
  loadSettings();
  EXPECT_EQ(settings().onvifUser, "");
  EXPECT_EQ(settings().onvifPassword, "");
  EXPECT_TRUE(settings().fromEnvironment.empty());

  ::setenv("SITEKIT_ONVIF_PASSWORD", "p w", 1);
  ::setenv("SITEKIT_ONVIF_USER", "admin", 1);
  ::setenv("SITEKIT_AXIS_USER", "root", 1);
  loadSettings();
  EXPECT_EQ(settings().onvifUser, "admin");
  EXPECT_EQ(settings().onvifPassword, "p w");
  EXPECT_EQ(settings().fromEnvironment,
            (std::vector<std::string>{"SITEKIT_AXIS_USER", "SITEKIT_ONVIF_USER",
                                      "SITEKIT_ONVIF_PASSWORD"}));
  ::unsetenv("SITEKIT_ONVIF_USER");
  ::unsetenv("SITEKIT_ONVIF_PASSWORD");
  ::unsetenv("SITEKIT_AXIS_USER");
  loadSettings();
}

}  // namespace
}  // namespace sitekit
