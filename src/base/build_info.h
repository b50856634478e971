#pragma once
// Build stamps, written into the binary by the build (see cmake/BuildStamp.cmake).

namespace sitekit {

inline constexpr const char* version = "3.1";
extern const char* const buildDate;  // YYYYMMDD.HHMMSS
extern const char* const gitRev;     // seven lower-case hex digits

}  // namespace sitekit
