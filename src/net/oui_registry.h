#pragma once
// The IEEE registration authority's assignments of MAC address blocks
// (MA-L: 24-bit prefixes, MA-M: 28, MA-S and the older IAB: 36) and who
// holds them, as the registry's CSV files list them (Debian's ieee-data:
// oui.csv, mam.csv, oui36.csv, iab.csv).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitekit::net {

class OuiRegistry {
 public:
  // Adds the assignments of one registry file's text ("Registry,Assignment,
  // Organization Name,Organization Address" with quoted fields). A record
  // whose assignment is not 6, 7 or 9 hex digits or that names no
  // organization is skipped; the registry's name (MA-L, IAB...) is not
  // read. Returns the number of records skipped.
  std::size_t add(std::string_view csvText);
  // Reads and adds one file; a file that can't be read adds nothing.
  void addFile(const std::string& path);

  // The holder of the longest assignment that covers mac (any of
  // aa:bb:cc:dd:ee:ff, aa-bb-..., aabbccddeeff, either case); empty when
  // none does.
  std::string makerOf(std::string_view mac) const;
  std::size_t size() const { return byPrefix_.size(); }

 private:
  // Key: the prefix's value and its number of hex digits (prefixKey).
  std::unordered_map<std::uint64_t, std::string> byPrefix_;
};

// Where Debian's ieee-data keeps the files.
inline constexpr const char* ieeeDataDir = "/usr/share/ieee-data";

// The registry from the files of dir: every block length, the IAB blocks
// (36-bit, inside MA-L blocks that the registration authority holds)
// included. A file that is missing adds nothing.
OuiRegistry readIeeeRegistry(const std::string& dir);

// readIeeeRegistry(ieeeDataDir), read on first use (once per process);
// empty when the package is not installed.
const OuiRegistry& ieeeRegistry();

}  // namespace sitekit::net
