#pragma once
// Reason phrases of the IANA HTTP Status Code Registry (RFC 9110).
#include <string_view>

namespace sitekit::net {

// The registered reason phrase of code, or empty for an unregistered code.
std::string_view statusText(int code);

}  // namespace sitekit::net
