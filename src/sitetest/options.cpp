#include "sitetest/options.h"

namespace sitekit::sitetest {

const model::Option SensorTamsel{"Tamsel", "tamsel"};
const model::Option SensorXovis{"Xovis", "xovis"};
const model::Option SensorBrickstream{"Brickstream", "brickstream"};
const model::Option NetworkDHCP{"DHCP", "dhcp"};
const model::Option NetworkStatic{"Static IP", "static"};

const std::vector<const model::Option*> sensorTypes{&SensorTamsel, &SensorXovis,
                                                    &SensorBrickstream};
const std::vector<const model::Option*> networkTypes{&NetworkDHCP, &NetworkStatic};

const model::Option* optionNamed(const std::vector<const model::Option*>& opts,
                                 std::string_view answer) {
  for (const model::Option* o : opts) {
    if (o->Name == answer) return o;
  }
  return nullptr;
}

}  // namespace sitekit::sitetest
