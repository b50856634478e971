#include "report/expected.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/csv.h"
#include "base/text.h"
#include "console/validators.h"
#include "model/text_key.h"
#include "net/fd.h"
#include "net/socket.h"

namespace sitekit::report {
namespace {

constexpr std::array<std::string_view, 4> columns = {"vendor", "model", "serial", "ip"};
// The further columns of a `discover --format csv` report (with a site
// check), which a list read from one ignores.
constexpr std::array<std::string_view, 10> reportColumns = {
    "other_ips", "mac",         "mac_vendor", "found_by", "identified_by",
    "firmware",  "hardware_id", "on_network", "expected_ip", "verdict"};
constexpr int ignored = -1;

// The column names in texts the user reads (always terminal-safe).
std::string shown(std::string_view s) { return terminalSafe(utf8Prefix(s, 64)); }

// Checks a device read from either form; its ip made canonical.
Status checkDevice(ExpectedDevice& d) {
  if (d.vendor.empty()) return Error("vendor is empty");
  if (!d.ip.empty()) {
    auto ip = console::canonicalIP(d.ip);
    if (!ip) return makeError("\"{}\" is not an IP address", shown(d.ip));
    d.ip = *ip;
  }
  return Status::success();
}

// An error of source at line (none when line is 0).
Error at(const std::string& source, int line, const std::string& what) {
  return line > 0 ? makeError("{}:{}: {}", source, line, what) : makeError("{}: {}", source, what);
}

// Remembers the devices of a list, to refuse one named twice: the same
// vendor and serial number, or (without a serial number) the same vendor,
// model and address. Two lines of one vendor and model without either are
// two such devices.
class Repeats {
 public:
  // The place (line or device number) where d was named before, and which
  // fields make it the same device; place 0 when it is new.
  std::pair<int, const char*> add(const ExpectedDevice& d, int place) {
    std::string key;
    const char* by = "vendor and serial number";
    if (std::string serial = model::serialKey(d.serial); !serial.empty()) {
      key = "s\n" + model::nameKey(d.vendor) + "\n" + serial;
    } else if (!d.ip.empty()) {
      key = "a\n" + model::nameKey(d.vendor) + "\n" + model::nameKey(d.model) + "\n" + d.ip;
      by = "vendor, model and address";
    } else {
      return {0, by};
    }
    auto [it, fresh] = seen_.emplace(std::move(key), place);
    return {fresh ? 0 : it->second, by};
  }

 private:
  std::map<std::string, int> seen_;
};

// The first byte of text that is not well-formed UTF-8, or npos.
std::size_t firstBadUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = decodeUtf8(text, i, cp);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

Result<ExpectedList> parseCsv(std::string_view text, const std::string& source) {
  ExpectedList list{source, {}};
  std::optional<std::vector<int>> header;  // column index of each field, or ignored
  bool report = false;                     // the header is a CSV report's
  std::optional<std::size_t> expectedIp;   // its field of the site check's address
  Repeats repeats;
  int lineNo = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::size_t limit = report ? maxReportLineLength : maxExpectedLineLength;
        line.size() > limit) {
      return at(source, lineNo, fmt::format("line longer than {} bytes", limit));
    }
    // A report has no comment lines: after its header, a line that begins
    // with '#' is a device whose vendor does.
    std::string_view trimmed = trimWhiteSpace(line);
    if (trimmed.empty() || (trimmed.front() == '#' && !report)) continue;
    auto fields = csv::splitLine(line);
    if (!fields) return at(source, lineNo, fields.error().text());
    if (!header) {
      header.emplace();
      for (const auto& field : *fields) {
        std::string name = lowerAscii(trimWhiteSpace(field));
        if (std::find(reportColumns.begin(), reportColumns.end(), name) != reportColumns.end()) {
          report = true;
          if (name == "expected_ip") expectedIp = header->size();
          header->push_back(ignored);
          continue;
        }
        auto it = std::find(columns.begin(), columns.end(), name);
        if (it == columns.end()) {
          return at(source, lineNo,
                    fmt::format("unknown column \"{}\" (the columns are {})", shown(field),
                                fmt::join(columns, ", ")));
        }
        int col = static_cast<int>(it - columns.begin());
        if (std::count(header->begin(), header->end(), col) != 0) {
          return at(source, lineNo, fmt::format("column \"{}\" appears twice", name));
        }
        header->push_back(col);
      }
      if (std::count(header->begin(), header->end(), 0) == 0) {
        return at(source, lineNo, "the header has no \"vendor\" column");
      }
      continue;
    }
    if (fields->size() != header->size()) {
      return at(source, lineNo, fmt::format("{} fields, but the header names {} columns",
                                            fields->size(), header->size()));
    }
    ExpectedDevice d;
    d.line = lineNo;
    std::array<std::string*, 4> slots = {&d.vendor, &d.model, &d.serial, &d.ip};
    for (std::size_t i = 0; i < fields->size(); ++i) {
      // A report put a ' before text that a spreadsheet would run; the
      // guard comes off before the white space (it stands before it).
      if (int col = (*header)[i]; col != ignored) {
        *slots[col] = trimWhiteSpace(csv::withoutFormulaGuard((*fields)[i]));
      }
    }
    // A report's hosts whose vendor was unknown are no devices of the site;
    // a device its site check missed has the address the list gave.
    if (report && model::nameKey(d.vendor).empty()) continue;
    if (expectedIp && d.ip.empty()) d.ip = trimWhiteSpace((*fields)[*expectedIp]);
    if (Status st = checkDevice(d); !st) return at(source, lineNo, st.error().text());
    if (auto [before, by] = repeats.add(d, lineNo); before != 0) {
      return at(source, lineNo, fmt::format("the same device as line {} ({})", before, by));
    }
    list.devices.push_back(std::move(d));
  }
  if (!header) return at(source, 0, "no header line (vendor,model,serial,ip)");
  return list;
}

// The line of the byte at offset in text (from 1).
int lineOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

Result<ExpectedList> parseJson(std::string_view text, const std::string& source) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte is the 1-based position where parsing stopped.
    int line = lineOf(text, e.byte > 0 ? e.byte - 1 : 0);
    std::string what = e.what();
    if (auto p = what.find("parse error"); p != std::string::npos) what = what.substr(p);
    return at(source, line, "not valid JSON: " + terminalSafe(what));
  } catch (const nlohmann::json::exception& e) {
    // A number out of range, for one.
    return at(source, 0, fmt::format("not valid JSON: {}", terminalSafe(e.what())));
  }
  const auto devices = doc.find("devices");
  if (!doc.is_object() || devices == doc.end() || !devices->is_array()) {
    return at(source, 0, "not a device report: no \"devices\" list");
  }
  if (auto schema = doc.find("schema"); schema == doc.end() || *schema != 1) {
    return at(source, 0, "not a device report of schema 1");
  }
  ExpectedList list{source, {}};
  Repeats repeats;
  int n = 0;
  for (const auto& dev : *devices) {
    ++n;
    if (!dev.is_object()) return at(source, 0, fmt::format("device {} is not an object", n));
    ExpectedDevice d;
    std::array<std::pair<const char*, std::string*>, 4> fields = {
        {{"vendor", &d.vendor}, {"model", &d.model}, {"serial", &d.serial}, {"ip", &d.ip}}};
    for (auto [key, slot] : fields) {
      auto v = dev.find(key);
      if (v == dev.end()) continue;
      if (!v->is_string()) return at(source, 0, fmt::format("device {}: \"{}\" is not a text", n, key));
      *slot = v->get<std::string>();
    }
    // Hosts whose vendor was unknown (--all, JSON) are no devices of the
    // site. The texts stay as the document has them: they are compared as
    // every text is (text_key.h).
    if (model::nameKey(d.vendor).empty()) continue;
    if (Status st = checkDevice(d); !st) {
      return at(source, 0, fmt::format("device {}: {}", n, st.error().text()));
    }
    if (auto [before, by] = repeats.add(d, n); before != 0) {
      return at(source, 0,
                fmt::format("device {}: the same device as device {} ({})", n, before, by));
    }
    list.devices.push_back(std::move(d));
  }
  return list;
}

}  // namespace

Result<ExpectedList> parseExpected(std::string_view text, const std::string& source) {
  if (std::string_view("\xEF\xBB\xBF") == text.substr(0, 3)) text.remove_prefix(3);  // a BOM
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return at(source, 0, "the file is empty");
  if (std::size_t bad = firstBadUtf8(text); bad != std::string_view::npos) {
    return at(source, lineOf(text, bad), fmt::format("byte 0x{:02x} is not UTF-8 text",
                                                     static_cast<unsigned char>(text[bad])));
  }
  if (text[first] == '{') return parseJson(text, source);
  return parseCsv(text, source);
}

Result<ExpectedList> readExpected(const std::string& path) {
  // Nothing but a regular file is opened or read: a FIFO would block the
  // open, and opening a device may act on it. The path is looked at first;
  // what was opened is looked at again (the path may have changed since).
  // O_NONBLOCK keeps the open of a FIFO put there meanwhile from waiting.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return at(path, 0, net::errnoText(errno));
  if (!S_ISREG(st.st_mode)) return at(path, 0, "not a regular file");
  net::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return at(path, 0, net::errnoText(errno));
  if (::fstat(fd.get(), &st) != 0) return at(path, 0, net::errnoText(errno));
  if (!S_ISREG(st.st_mode)) return at(path, 0, "not a regular file");
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return at(path, 0, net::errnoText(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > maxExpectedFileSize) {
      return at(path, 0, fmt::format("larger than {} MiB", maxExpectedFileSize >> 20));
    }
  }
  return parseExpected(text, path);
}

}  // namespace sitekit::report
