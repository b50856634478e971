#pragma once
// Opening sockets the same way everywhere: owned by an Fd, close-on-exec,
// failures carrying the system's own text.
#include <string>

#include "base/result.h"
#include "net/fd.h"

namespace sitekit::net {

// The system's text for an errno value ("Operation not permitted").
std::string errnoText(int err);

// A new socket(domain, type, protocol), close-on-exec (set by fcntl, which
// macOS has too); the error names the call and the system's text.
Result<Fd> openSocket(int domain, int type, int protocol);

}  // namespace sitekit::net
