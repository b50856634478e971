#pragma once
// Validators for typed answers: each takes the answer and returns an error
// with a one-line message, or success.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/result.h"

namespace sitekit::console {

using Validator = std::function<Status(const std::string&)>;

// One or more dot-separated labels of 1 to 63 letters, digits or hyphens, no
// label beginning or ending with a hyphen, no trailing dot (RFC 1123 names).
const RE2& hostnameRegEx();

// The address in its canonical text (dotted decimal without leading zeros,
// compressed IPv6), or nullopt. IPv4 parts may carry leading zeros and are
// read as decimal ("010.1.1.1" is 10.1.1.1); an IPv6 zone is not accepted.
std::optional<std::string> canonicalIP(std::string_view val);

// Fails with "Invalid hostname" unless the whole answer matches hostnameRegEx.
Status HostValidator(const std::string& val);
// Fails with "Invalid IP address" unless canonicalIP accepts the answer.
Status IPValidator(const std::string& val);
// Fails with "Invalid hostname or IP" when both validators above fail.
Status HostOrIPValidator(const std::string& val);
// A validator that accepts an empty answer and hands any other to validator.
Validator optionalValidator(Validator validator);

}  // namespace sitekit::console
