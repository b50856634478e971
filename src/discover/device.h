#pragma once
// The discovery subsystem's shared types: raw devices as one discovery
// method saw them, the identified device record, and the discoverer
// interface with its raw-device queue.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sync.h"

namespace sitekit::discover {

// A device as one discovery method saw it.
class RawDevice {
 public:
  virtual ~RawDevice() = default;
  // The device's IP address as text.
  virtual std::string getIP() const = 0;
  // The discovery method that found it: "ping", "upnp" or "dnssd".
  virtual const char* method() const = 0;
  // The interface through which a link-local IPv6 address is reached (RFC
  // 4007 zone); empty for every other address. Never part of getIP.
  virtual std::string getZone() const = 0;
  // All fields as {name:value ...}, for debug logs.
  virtual std::string describe() const = 0;
};

// The simplest raw device: an address alone (the ping sweep's).
class BaseRawDevice : public RawDevice {
 public:
  explicit BaseRawDevice(std::string ipText, std::string zoneText = {})
      : ip(std::move(ipText)), zone(std::move(zoneText)) {}
  std::string getIP() const override { return ip; }
  const char* method() const override { return "ping"; }
  std::string getZone() const override { return zone; }
  std::string describe() const override;

  std::string ip;
  std::string zone;
};

// What a DNS-SD answer told about a device.
struct DnssdDeviceInfo {
  std::string Manufacturer;
  std::string InstanceName;
  std::string HostAndPort;
  std::map<std::string, std::string> ExtraInfo;
  std::vector<std::string> ipAddrs;
};

class RawDNSSDDevice : public BaseRawDevice {
 public:
  RawDNSSDDevice(std::string ipText, DnssdDeviceInfo i, std::string zoneText = {})
      : BaseRawDevice(std::move(ipText), std::move(zoneText)), info(std::move(i)) {}
  const char* method() const override { return "dnssd"; }
  std::string describe() const override;

  DnssdDeviceInfo info;
};

// The root device of a UPnP description document.
struct UpnpDescDevice {
  std::string FriendlyName;
  std::string Manufacturer;
  std::string ModelName;
  std::string SerialNumber;
  std::string PresentationURL;
};

class RawUPnPDevice : public BaseRawDevice {
 public:
  RawUPnPDevice(std::string ipText, UpnpDescDevice d)
      : BaseRawDevice(std::move(ipText)), desc(std::move(d)) {}
  const char* method() const override { return "upnp"; }
  std::string describe() const override;

  UpnpDescDevice desc;
};

using RawDevicePtr = std::unique_ptr<const RawDevice>;
using RawDeviceQueue = Channel<RawDevicePtr>;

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

  // The identity records merge under: the vendor (letters without case) and
  // the serial number when the serial number is known, else ip. Two makers'
  // devices with one placeholder serial number stay apart.
  std::string getID() const;
  // Takes o in: the addresses become the union of both records', with the
  // better of the two primary addresses (addressBefore) as ip and the others
  // in addressBefore order, so neither record's addresses are lost and the
  // primary does not depend on which record came first. Every other empty
  // field takes o's value; a field already set never changes. foundBy takes
  // the union of both.
  void merge(const Device& o);
  // Adds the methods not yet in foundBy, keeping its order.
  void addFoundBy(const std::vector<std::string>& methods);
  // {ip:... otherIPs:[...] vendor:... model:... serial:...}
  std::string describe() const;
};

// True when address a makes the better primary address than b: a routable
// IPv4 address, then a routable IPv6 one, then a link-local one (reached only
// with its zone), then a text that is no address, then the empty text;
// the lower address first within a kind.
bool addressBefore(const std::string& a, const std::string& b);

// A discovery method.
class Discoverer {
 public:
  virtual ~Discoverer() = default;
  // Opens the sockets that the next discover will use, while the process
  // still has root rights; discover reports a failure as it would its own.
  // Called at most once per run, before any task starts.
  virtual void openSockets() {}
  // Ends a running search at once; any task, any time, any number of times.
  virtual void abort() = 0;
  // Runs one whole search, offering every raw device to q without waiting.
  virtual Status discover(RawDeviceQueue& q) = 0;
  virtual std::string name() const = 0;
};

// Offers rd to q without waiting; a full queue drops it with a warning.
void offerRawDevice(RawDeviceQueue& q, RawDevicePtr rd);

}  // namespace sitekit::discover
