#pragma once
// Run-time settings taken from the environment. They are read once at
// start-up, before any task starts, and only read afterwards.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sitekit {

inline constexpr std::string_view kAxisUserVar = "SITEKIT_AXIS_USER";
inline constexpr std::string_view kAxisPasswordVar = "SITEKIT_AXIS_PASSWORD";
inline constexpr std::string_view kOnvifUserVar = "SITEKIT_ONVIF_USER";
inline constexpr std::string_view kOnvifPasswordVar = "SITEKIT_ONVIF_PASSWORD";
inline constexpr std::string_view kRunAsVar = "SITEKIT_RUN_AS";
inline constexpr std::string_view kMacRegistryVar = "SITEKIT_MAC_REGISTRY";
// Every variable that carries a setting.
inline constexpr std::array<std::string_view, 6> kSettingVars = {
    kAxisUserVar, kAxisPasswordVar, kOnvifUserVar, kOnvifPasswordVar, kRunAsVar, kMacRegistryVar};

struct Settings {
  // The digest credentials of the Axis probe. The password goes only into
  // the digest response: never into a log, a command line or a request.
  std::string axisUser = "root";
  std::string axisPassword = "quxo";
  // The credentials of the ONVIF device service (HTTP digest or a
  // WS-Security password digest), none built in: with no user, no
  // authenticated question is asked. The password goes only into those
  // digests.
  std::string onvifUser;
  std::string onvifPassword;
  // The account that a run started as root continues as once the sockets
  // that need root are open (a user name or number); empty: the user that
  // ran sudo, else "nobody".
  std::string runAs;
  // The folder that holds the IEEE registry of MAC address blocks
  // (ieee-data's CSV files or arp-scan's ieee-oui.txt); empty: the known
  // places (net/oui_registry.h). Read once root rights are given up.
  std::string macRegistry;
  // The names of the variables that were set, in kSettingVars order.
  std::vector<std::string> fromEnvironment;
};

// Reads every setting from its variable; an unset variable keeps the
// default, a set one (even empty) gives its value. Call once at start-up.
void loadSettings();

// The settings as loaded (the defaults before loadSettings).
const Settings& settings();

}  // namespace sitekit
