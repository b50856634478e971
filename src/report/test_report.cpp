#include "report/test_report.h"

#include "report/document.h"

namespace sitekit::report {

std::string testJson(const model::TestOutcome& o, std::chrono::system_clock::time_point started) {
  const model::TestAnswers& a = o.answers;
  auto optText = [](const model::Option* opt) {
    return opt ? std::string(opt->Opt) : std::string();
  };
  Json doc;
  doc["schema"] = testSchema;
  doc["program"] = programInfo();
  doc["started"] = isoTime(started);
  doc["sensor"] = optText(a.sensor);
  doc["network"] = optText(a.network);
  Json answers;
  answers["dns_server"] = a.dnsServer;
  answers["ntp_server"] = a.ntpServer;
  answers["remote_manager"] = a.remoteMgrHost;
  answers["remote_manager_port"] = a.remoteMgrHost.empty() ? 0 : a.remoteMgrPort;
  doc["answers"] = std::move(answers);
  doc["tests"] = Json::array();
  for (const auto& r : o.results) {
    Json t;
    t["name"] = r.name;
    t["status"] = r.status;
    t["message"] = r.message;
    t["cloud"] = r.cloud;
    t["duration_ms"] = r.durationMs;
    // The deep checks' findings, one object per server or address.
    if (!r.details.empty()) {
      Json details = Json::array();
      for (const auto& d : r.details) {
        Json one = Json::object();
        for (const auto& [key, value] : d) one[key] = value;
        details.push_back(std::move(one));
      }
      t["details"] = std::move(details);
    }
    doc["tests"].push_back(std::move(t));
  }
  return documentText(doc);
}

}  // namespace sitekit::report
