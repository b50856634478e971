#include "report/document.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "base/build_info.h"
#include "base/text.h"

namespace sitekit::report {

Json programInfo() {
  Json p;
  p["name"] = "sitekit";
  p["version"] = version;
  p["build_date"] = stamps().buildDate;
  p["revision"] = stamps().gitRev;
  return p;
}

namespace {

// The calendar date and time of t's second, UTC, and the milliseconds
// into it (a time before 1970 rounds down like one after).
std::string utcSeconds(std::chrono::system_clock::time_point t, int& millis) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string isoTime(std::chrono::system_clock::time_point t) {
  int millis = 0;
  return utcSeconds(t, millis) + "Z";
}

std::string isoTimeMillis(std::chrono::system_clock::time_point t) {
  int millis = 0;
  std::string secs = utcSeconds(t, millis);
  return fmt::format("{}.{:03}Z", secs, millis);
}

namespace {

// A copy of v whose texts hold only well-formed UTF-8: a byte that is not
// is written as \xNN, as the table and the CSV show it (the dump would put
// U+FFFD in its place, and two visits of one device would read apart).
Json wellFormed(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return wellFormedUtf8(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& x : v) out.push_back(wellFormed(x));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [k, x] : v.items()) out[wellFormedUtf8(k)] = wellFormed(x);
      return out;
    }
    default:
      return v;
  }
}

// Code points that a reader of the document must not meet raw: DEL and the
// C1 controls (the dump escapes C0 only), the bidirectional marks,
// embeddings, overrides and isolates that reorder what a viewer shows, and
// the line and paragraph separators.
bool mustEscape(char32_t cp) {
  return cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// text with every such code point as a \u escape. They occur only inside
// strings (everything outside is ASCII punctuation), so the document stays
// valid and a parser reads the same values back.
std::string escapeHidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decodeUtf8(text, i, cp);
    if (len != 0 && mustEscape(cp)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    } else {
      len = std::max<std::size_t>(len, 1);  // a bad byte: none after wellFormed
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

namespace {
// doc dumped with indent (-1: on one line), made safe, and a newline.
std::string rendered(const Json& doc, int indent) {
  return escapeHidden(wellFormed(doc).dump(indent, ' ', false, Json::error_handler_t::replace)) +
         "\n";
}
}  // namespace

std::string documentText(const Json& doc) { return rendered(doc, 2); }

std::string documentLine(const Json& doc) { return rendered(doc, -1); }

}  // namespace sitekit::report
