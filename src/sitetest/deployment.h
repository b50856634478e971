#pragma once
// Deployment values compiled in from CMake cache variables (see
// cmake/Deployment.cmake): the cloud endpoints and Brickstream's default
// remote-manager address.
#include <string>
#include <vector>

namespace sitekit::sitetest::deployment {

// One sensor family's endpoint: a host name and its addresses per cloud.
struct Endpoints {
  std::string gcpHost;
  std::vector<std::string> gcpIPs;
  std::string awsHost;
  std::vector<std::string> awsIPs;
};

extern const Endpoints tamsel;   // Tamsel sensors and Store appliances
extern const Endpoints xovisBS;  // Xovis and Brickstream sensors
extern const char* const bsRemoteMgrIP;

}  // namespace sitekit::sitetest::deployment
