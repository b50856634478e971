#pragma once
// The choices of a network test: sensor type and network type.
#include <optional>
#include <string_view>
#include <vector>

namespace sitekit::sitetest {

// A choice offered to the user: the text shown and the name of the matching
// command-line flag (without "--"). Options are told apart by identity.
struct Option {
  std::string_view Name;
  std::string_view Opt;
  bool operator==(const Option& o) const { return this == &o; }
};

extern const Option SensorTamsel;
extern const Option SensorXovis;
extern const Option SensorBrickstream;
extern const Option NetworkDHCP;
extern const Option NetworkStatic;

// The lists offered at the two selection prompts, in display order.
extern const std::vector<const Option*> sensorTypes;
extern const std::vector<const Option*> networkTypes;

// The option of opts whose Name equals answer exactly, or nullptr.
const Option* optionNamed(const std::vector<const Option*>& opts, std::string_view answer);

}  // namespace sitekit::sitetest
