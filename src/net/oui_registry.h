#pragma once
// The IEEE registration authority's assignments of MAC address blocks
// (MA-L: 24-bit prefixes, MA-M: 28, MA-S and the older IAB: 36) and who
// holds them, as the registry's CSV files list them (Debian's ieee-data:
// oui.csv, mam.csv, oui36.csv, iab.csv) or as arp-scan's ieee-oui.txt does
// (all four registries in one file; Homebrew's copy on a Mac).
#include <array>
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
  // Adds the assignments of a text in arp-scan's form: one per line, the
  // assignment's 6, 7 or 9 hex digits (':', '-' and '.' between them
  // ignored), a tab or spaces, the organization; '#' comments and empty
  // lines. Returns the number of lines skipped.
  std::size_t addPrefixList(std::string_view text);
  // Reads and adds one file (arp-scan's form when its name ends in .txt,
  // else the CSV form); a file that can't be read adds nothing.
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
// Where the registry is looked for when no folder is named, in this order:
// Debian's ieee-data, then arp-scan's file as Homebrew installs it (Apple
// silicon's prefix, then Intel's).
inline constexpr std::array<const char*, 3> registryDirs = {
    ieeeDataDir, "/opt/homebrew/share/arp-scan", "/usr/local/share/arp-scan"};

// The registry from the files of dir: ieee-data's (every block length, the
// IAB blocks, 36-bit inside MA-L blocks that the registration authority
// holds, included) and arp-scan's ieee-oui.txt. A file that is missing adds
// nothing.
OuiRegistry readIeeeRegistry(const std::string& dir);

// The registry of dir when one is named (a setting), else of the first of
// registryDirs that holds any; read on first use (once per process: the
// first call's dir counts). Empty when there is none.
const OuiRegistry& ieeeRegistry(const std::string& dir = {});

}  // namespace sitekit::net
