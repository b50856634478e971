#pragma once
// Pieces every JSON document shares.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace sitekit::report {

// Keys stay in the order they were added, so documents read the same from
// run to run.
using Json = nlohmann::ordered_json;

// What setBuildStamps was given (empty texts before).
struct BuildStamps {
  std::string buildDate;
  std::string gitRev;
};
BuildStamps& stamps();

// {"name", "version", "build_date", "revision"} of this program.
Json programInfo();

// UTC, ISO 8601 to the second: 2026-12-17T09:30:00Z.
std::string isoTime(std::chrono::system_clock::time_point t);
// UTC, ISO 8601 to the millisecond: 2026-12-17T09:30:00.123Z.
std::string isoTimeMillis(std::chrono::system_clock::time_point t);

// The document as text, indented, with a newline at the end. Every control
// character (C0, DEL, C1) and every bidirectional control is a \u escape, so
// the values read back intact and nothing acts on a terminal or an editor;
// a byte that is not UTF-8 (device names come from the network) is written
// as the text \xNN, never fatal.
std::string documentText(const Json& doc);
// The same on one line without indentation, with a newline at the end: a
// line of JSON Lines.
std::string documentLine(const Json& doc);

}  // namespace sitekit::report
