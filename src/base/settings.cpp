#include "base/settings.h"

#include <cstdlib>

namespace sitekit {
namespace {

Settings current;

}  // namespace

void loadSettings() {
  Settings s;
  auto take = [&](std::string_view name, std::string& field) {
    // Read once at start-up, before any other task runs.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (const char* v = std::getenv(std::string(name).c_str())) {
      field = v;
      s.fromEnvironment.emplace_back(name);
    }
  };
  take(kAxisUserVar, s.axisUser);
  take(kAxisPasswordVar, s.axisPassword);
  take(kOnvifUserVar, s.onvifUser);
  take(kOnvifPasswordVar, s.onvifPassword);
  take(kRunAsVar, s.runAs);
  take(kMacRegistryVar, s.macRegistry);
  current = std::move(s);
}

const Settings& settings() {
  return current;
}

}  // namespace sitekit
