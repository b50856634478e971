#include "report/document.h"

#include <ctime>

#include <fmt/format.h>

#include "base/build_info.h"

namespace sitekit::report {

Json programInfo() {
  Json p;
  p["name"] = "sitekit";
  p["version"] = version;
  p["build_date"] = stamps().buildDate;
  p["revision"] = stamps().gitRev;
  return p;
}

std::string isoTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string documentText(const Json& doc) {
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace sitekit::report
