#pragma once
// The choices of a network test: sensor type and network type.
#include <string_view>
#include <vector>

#include "model/test_results.h"

namespace sitekit::sitetest {

extern const model::Option SensorTamsel;
extern const model::Option SensorXovis;
extern const model::Option SensorBrickstream;
extern const model::Option NetworkDHCP;
extern const model::Option NetworkStatic;

// The lists offered at the two selection prompts, in display order.
extern const std::vector<const model::Option*> sensorTypes;
extern const std::vector<const model::Option*> networkTypes;

// The option of opts whose Name equals answer exactly, or nullptr.
const model::Option* optionNamed(const std::vector<const model::Option*>& opts,
                                 std::string_view answer);

}  // namespace sitekit::sitetest
