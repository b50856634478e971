#pragma once
// The SOAP side of asking an ONVIF device service: SOAP 1.2 requests, the
// WS-Security UsernameToken (OASIS WSS 1.0 UsernameToken Profile) that
// authenticates one, and the readers of the replies. Replies are read with
// the namespace-aware tree reader: elements and QNames in content are told
// by namespace URI, never by prefix; SOAP 1.1 envelopes are read too.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sitekit::discover {

// The Content-Type of a SOAP 1.2 request (RFC 3902) for the device service's
// operation op, with its action parameter.
std::string onvifContentType(std::string_view op);

struct UsernameToken {
  std::string username;
  std::string passwordDigest;  // Base64(SHA-1(nonce || created || password))
  std::string nonce;           // Base64 of the nonce's bytes
  std::string created;         // ISO 8601 UTC with "Z": 2024-05-01T12:00:00Z
};

// The token's PasswordDigest: Base64(SHA-1(nonce || created || password)).
std::string passwordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password);

// A token for user and password with a fresh 16-byte nonce from the strong
// random source, created at deviceNow (our clock plus the device's offset:
// a device refuses a token far from its own clock).
Result<UsernameToken> makeUsernameToken(std::string_view user, std::string_view password,
                                        std::chrono::sys_seconds deviceNow);

// A device clock further than this from ours is taken for a wrong one.
inline constexpr std::chrono::seconds kOnvifClockLimit{std::chrono::years{20}};

// The device's clock less ours, in seconds (a nanosecond count overflows
// past the year 2262); nullopt when the two lie more than kOnvifClockLimit
// apart.
std::optional<std::chrono::seconds> clockOffset(std::chrono::sys_seconds device,
                                                std::chrono::sys_seconds ours);

// The SOAP 1.2 envelope asking the device service's operation op (one that
// takes no arguments, such as "GetDeviceInformation"), with token in a
// WS-Security header when given. The password never appears in it.
std::string onvifRequest(std::string_view op, const UsernameToken* token = nullptr);

// The device's UTC clock from a GetSystemDateAndTime reply: nullopt when
// the reply gives no valid UTC date and time; an error when doc is not
// such a reply (a fault, another document, malformed XML, a DTD).
Result<std::optional<std::chrono::sys_seconds>> readSystemDateAndTime(std::string_view doc);

// What a GetDeviceInformation reply tells; an absent field is empty.
struct OnvifDeviceInfo {
  std::string manufacturer;
  std::string model;
  std::string firmware;
  std::string serial;
  std::string hardwareId;
};

// Longer fields are cut to this many bytes (on a character boundary).
inline constexpr std::size_t kOnvifFieldLimit = 256;

// The fields of a GetDeviceInformation reply, without surrounding white
// space and cut at kOnvifFieldLimit; an error when doc is not such a reply.
Result<OnvifDeviceInfo> readDeviceInformation(std::string_view doc);

// True when doc is a SOAP fault whose code or a subcode of it is ONVIF's
// NotAuthorized ({http://www.onvif.org/ver10/error}NotAuthorized).
bool isNotAuthorizedFault(std::string_view doc);

}  // namespace sitekit::discover
