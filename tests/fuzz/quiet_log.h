#pragma once
// Fuzz targets still format the log lines their level asks for (a fault in
// formatting is a finding) but write none of them.
#include <string_view>

#include "base/log.h"

namespace sitekit::fuzz {

// Sends the log nowhere; once per process, however often it is called.
inline void quietLog() {
  static const bool quiet = [] {
    log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
}

}  // namespace sitekit::fuzz
