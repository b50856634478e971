#include "net/oui_registry.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/csv.h"
#include "base/log.h"

namespace sitekit::net {
namespace {

constexpr std::size_t macDigits = 12;
// Assignment lengths in hex digits, longest first: MA-S, MA-M, MA-L.
constexpr std::size_t prefixDigits[] = {9, 7, 6};

// The hex digits of text in upper case; empty when anything else but the
// separators ':', '-' and '.' is in it.
std::string hexDigits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '-' || c == '.') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// The map key of the first digits hex digits of hex (upper-case digits).
std::uint64_t prefixKey(std::string_view hex, std::size_t digits) {
  std::uint64_t v = 0;
  for (char c : hex.substr(0, digits)) {
    v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return v << 4 | digits;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::size_t OuiRegistry::add(std::string_view csvText) {
  std::size_t skipped = 0;
  bool first = true;
  csv::forEachRecord(csvText, [&](const std::vector<std::string_view>& row) {
    bool header = first && row.size() > 1 && row[1] == "Assignment";
    first = false;
    if (header) return;
    std::string prefix = row.size() >= 3 ? hexDigits(row[1]) : std::string();
    std::string holder = row.size() >= 3 ? trimmed(row[2]) : std::string();
    bool knownLength = prefix.size() == 6 || prefix.size() == 7 || prefix.size() == 9;
    if (!knownLength || prefix.size() != row[1].size() || holder.empty()) {
      ++skipped;
      return;
    }
    byPrefix_.insert_or_assign(prefixKey(prefix, prefix.size()), std::move(holder));
  });
  return skipped;
}

std::size_t OuiRegistry::addPrefixList(std::string_view text) {
  std::size_t skipped = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t gap = std::min(line.find_first_of(" \t"), line.size());
    std::string prefix = hexDigits(line.substr(0, gap));
    std::string holder = trimmed(line.substr(gap));
    bool knownLength = prefix.size() == 6 || prefix.size() == 7 || prefix.size() == 9;
    if (!knownLength || holder.empty()) {
      ++skipped;
      continue;
    }
    byPrefix_.insert_or_assign(prefixKey(prefix, prefix.size()), std::move(holder));
  }
  return skipped;
}

void OuiRegistry::addFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG_INFO("IEEE registry file {} not readable", path);
    return;
  }
  std::string text;
  in.seekg(0, std::ios::end);
  text.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0, std::ios::beg);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const bool prefixList = path.size() >= 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
  if (std::size_t skipped = prefixList ? addPrefixList(text) : add(text); skipped != 0) {
    LOG_WARN("IEEE registry file {}: {} malformed records skipped", path, skipped);
  }
}

std::string OuiRegistry::makerOf(std::string_view mac) const {
  std::string digits = hexDigits(mac);
  if (digits.size() != macDigits) return {};
  for (std::size_t n : prefixDigits) {
    if (auto it = byPrefix_.find(prefixKey(digits, n)); it != byPrefix_.end()) return it->second;
  }
  return {};
}

OuiRegistry readIeeeRegistry(const std::string& dir) {
  auto t0 = std::chrono::steady_clock::now();
  OuiRegistry r;
  for (const char* name : {"oui.csv", "mam.csv", "oui36.csv", "iab.csv", "ieee-oui.txt"}) {
    r.addFile(dir + "/" + name);
  }
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  LOG_INFO("IEEE registry: {} assignments read in {} ms", r.size(), ms.count());
  return r;
}

const OuiRegistry& ieeeRegistry(const std::string& dir) {
  static const OuiRegistry registry = [&dir] {
    if (!dir.empty()) return readIeeeRegistry(dir);
    for (const char* d : registryDirs) {
      std::error_code ec;
      if (!std::filesystem::is_directory(d, ec)) continue;
      OuiRegistry r = readIeeeRegistry(d);
      if (r.size() != 0) return r;
    }
    return OuiRegistry{};
  }();
  return registry;
}

}  // namespace sitekit::net
