#include "sitetest/options.h"

namespace sitekit::sitetest {

const Option SensorTamsel{"Tamsel", "tamsel"};
const Option SensorXovis{"Xovis", "xovis"};
const Option SensorBrickstream{"Brickstream", "brickstream"};
const Option NetworkDHCP{"DHCP", "dhcp"};
const Option NetworkStatic{"Static IP", "static"};

const std::vector<const Option*> sensorTypes{&SensorTamsel, &SensorXovis, &SensorBrickstream};
const std::vector<const Option*> networkTypes{&NetworkDHCP, &NetworkStatic};

const Option* optionNamed(const std::vector<const Option*>& opts, std::string_view answer) {
  for (const Option* o : opts) {
    if (o->Name == answer) return o;
  }
  return nullptr;
}

}  // namespace sitekit::sitetest
