#pragma once
// The device record: what a discovery run learnt of one device. Discovery
// yields it; the reports show it and the site check compares it.
#include <string>
#include <vector>

namespace sitekit::model {

// An identified device; an empty text means the value was not learnt.
struct Device {
  std::string ip;
  std::vector<std::string> otherIPs;
  std::string vendor;
  std::string model;
  std::string serial;
  // For reports: what found the device and told its vendor, and its link
  // layer address with the maker the IEEE registry gives for it.
  std::vector<std::string> foundBy{};  // "dnssd", "upnp", "ping", in that order
  std::string identifiedBy{};        // the identification step that made the record
  std::string mac{};                 // aa:bb:cc:dd:ee:ff
  std::string macVendor{};

  // serial when known, else ip.
  std::string getID() const;
  // Fills every empty field from o; fields already set never change.
  // foundBy takes the union of both.
  void merge(const Device& o);
  // Adds the methods not yet in foundBy, keeping its order.
  void addFoundBy(const std::vector<std::string>& methods);
  // {ip:... otherIPs:[...] vendor:... model:... serial:...}
  std::string describe() const;
};

}  // namespace sitekit::model
