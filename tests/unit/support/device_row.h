#pragma once
// A device row with the four fields the report and site-check tests set.
#include <string>
#include <utility>

#include "model/device.h"

namespace sitekit::testing {

inline model::Device deviceRow(std::string vendor, std::string model, std::string serial,
                               std::string ip) {
  model::Device d;
  d.vendor = std::move(vendor);
  d.model = std::move(model);
  d.serial = std::move(serial);
  d.ip = std::move(ip);
  return d;
}

}  // namespace sitekit::testing
