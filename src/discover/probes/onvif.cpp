#include "discover/probes/onvif.h"

#include <chrono>

#include "base/log.h"
#include "base/settings.h"
#include "discover/identify.h"
#include "discover/probes/onvif_soap.h"
#include "discover/query.h"

namespace sitekit::discover {
namespace {

using Clock = std::chrono::system_clock;

// What the questions to one device carry from one reply to the next.
struct Asked {
  std::string url;  // the device service
  std::string ip;
  Device record;             // from the scopes, until the device tells more
  std::chrono::seconds offset{};  // the device's clock less ours
};

Device processed(Device d) {
  LOG_DEBUG("Processed ONVIF device: {}", d.describe());
  return d;
}

// A POST of the device service's operation op. A question with a token
// answers no digest challenge: never both at once.
Question soapQuestion(const Asked& a, std::string_view op, const UsernameToken* token) {
  Question q;
  q.url = a.url;
  q.post = net::HttpBody{onvifContentType(op), onvifRequest(op, token)};
  q.digest = false;
  return q;
}

// The reply's body when its status is 200; else logs why not.
std::optional<std::string> okBody(const Asked& a, Result<net::HttpResponse> reply) {
  Result<std::string> body = replyBody(std::move(reply));
  if (!body) {
    LOG_WARN("Error querying device {}: {}", a.ip, body.error().text());
    return std::nullopt;
  }
  return std::move(*body);
}

StepOutcome afterInfo(const Asked& a, Result<net::HttpResponse> reply, bool withToken);

// GetDeviceInformation, with a token or without: then with the settings'
// credentials, digest answers a 401.
Asking infoQuestion(Asked a, const UsernameToken* token) {
  const Settings& s = settings();
  Question q = soapQuestion(a, "GetDeviceInformation", token);
  if (token == nullptr && !s.onvifUser.empty()) {
    q.digest = true;
    q.user = s.onvifUser;
    q.password = s.onvifPassword;
  }
  bool withToken = token != nullptr;
  return {std::move(q), [a = std::move(a), withToken](Result<net::HttpResponse> reply) {
            return afterInfo(a, std::move(reply), withToken);
          }};
}

// A device that wants WS-Security says so with a SOAP fault, NotAuthorized,
// in a 400 reply (SOAP 1.2's HTTP binding for a sender fault; some send 500).
bool wantsToken(const Result<net::HttpResponse>& reply) {
  return reply && (reply->status == 400 || reply->status == 500) &&
         isNotAuthorizedFault(reply->body);
}

StepOutcome afterInfo(const Asked& a, Result<net::HttpResponse> reply, bool withToken) {
  const Settings& s = settings();
  if (!withToken && !s.onvifUser.empty() && wantsToken(reply)) {
    Result<UsernameToken> token =
        makeUsernameToken(s.onvifUser, s.onvifPassword,
                          std::chrono::floor<std::chrono::seconds>(Clock::now()) + a.offset);
    if (!token) {
      LOG_WARN("Error querying device {}: {}", a.ip, token.error().text());
      return processed(a.record);
    }
    LOG_DEBUG("ONVIF device {} asks for a UsernameToken; created {}", a.ip, token->created);
    return infoQuestion(a, &*token);
  }
  std::optional<std::string> body = okBody(a, std::move(reply));
  if (!body) return processed(a.record);
  Result<OnvifDeviceInfo> info = readDeviceInformation(*body);
  if (!info) {
    LOG_WARN("Error parsing ONVIF response {}: {}", a.ip, info.error().text());
    return processed(a.record);
  }
  Device d = a.record;
  auto take = [](std::string& to, std::string& from) {
    if (!from.empty()) to = std::move(from);
  };
  take(d.vendor, info->manufacturer);
  take(d.model, info->model);
  take(d.serial, info->serial);
  take(d.firmware, info->firmware);
  take(d.hardwareId, info->hardwareId);
  return processed(std::move(d));
}

// The device's clock sets the offset of a later token's Created.
StepOutcome afterTime(Asked a, Result<net::HttpResponse> reply) {
  std::optional<std::string> body = okBody(a, std::move(reply));
  if (!body) return processed(a.record);
  auto now = Clock::now();
  Result<std::optional<std::chrono::sys_seconds>> time = readSystemDateAndTime(*body);
  if (!time) {
    LOG_WARN("Error parsing ONVIF response {}: {}", a.ip, time.error().text());
    return processed(a.record);
  }
  std::optional<std::chrono::seconds> offset;
  if (*time) offset = clockOffset(**time, std::chrono::floor<std::chrono::seconds>(now));
  if (offset) {
    a.offset = *offset;
    LOG_DEBUG("ONVIF device {} clock: {} s from ours", a.ip, a.offset.count());
  } else if (*time) {
    LOG_DEBUG("ONVIF device {} clock is more than {} years from ours: its clock is taken as ours",
              a.ip, std::chrono::duration_cast<std::chrono::years>(kOnvifClockLimit).count());
  } else {
    LOG_DEBUG("ONVIF device {} gives no UTC time: its clock is taken as ours", a.ip);
  }
  return infoQuestion(std::move(a), nullptr);
}

}  // namespace

bool isOnvifDevice(const RawDevice& rd) {
  return dynamic_cast<const RawOnvifDevice*>(&rd) != nullptr;
}

StepOutcome beginOnvifDevice(const RawDevice& rd) {
  const auto* od = dynamic_cast<const RawOnvifDevice*>(&rd);
  if (od == nullptr) return {};
  LOG_DEBUG("Processing ONVIF device: {}", rd.describe());
  Asked a;
  a.url = od->serviceURL;
  a.ip = rd.getIP();
  a.record.ip = rd.getIP();
  a.record.listedIPs = od->listedIPs;
  a.record.model = od->match.hardware;
  a.record.vendor = od->match.manufacturer.empty() ? od->match.name : od->match.manufacturer;
  a.record.mac = od->match.mac;
  if (a.url.empty()) return processed(std::move(a.record));
  Question q = soapQuestion(a, "GetSystemDateAndTime", nullptr);
  return Asking{std::move(q), [a = std::move(a)](Result<net::HttpResponse> reply) {
                  return afterTime(a, std::move(reply));
                }};
}

std::optional<Device> processOnvifDevice(const RawDevice& rd) {
  return runStep(beginOnvifDevice, rd);
}

}  // namespace sitekit::discover
