#pragma once
// The discovery subsystem's shared types: raw devices as one discovery
// method saw them, the discoverer interface with its raw-device queue, and
// the device record that identification yields (model/device.h).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "model/device.h"
#include "net/interfaces.h"

namespace sitekit::discover {

class ArpBook;

using model::Device;
using model::addressBefore;

// Who sent an answer: its address (no zone), the zone of a link-local IPv6
// sender (zoneText, net/address.h) and the interface the answer arrived on.
struct Sender {
  Sender(std::string ipText, std::string zoneText = {}, net::InterfaceRef arrival = {})
      : ip(std::move(ipText)), zone(std::move(zoneText)), via(std::move(arrival)) {}
  std::string ip;
  std::string zone;
  net::InterfaceRef via;
  // Addresses the answer listed besides ip, only those in a network of the
  // interface it arrived on (net::inInterfaceNetwork), best first: a claim,
  // shown with the device but never its own (Device::listedIPs).
  std::vector<std::string> listedIPs;
};

// A device as one discovery method saw it.
class RawDevice {
 public:
  virtual ~RawDevice() = default;
  // The device's IP address as text.
  virtual std::string getIP() const = 0;
  // The discovery method that found it: "ping", "upnp", "dnssd", "onvif",
  // "sadp" or "dahua".
  virtual const char* method() const = 0;
  // The interface through which a link-local IPv6 address is reached (RFC
  // 4007 zone); empty for every other address. Never part of getIP.
  virtual std::string getZone() const = 0;
  // The interface its answer arrived on (index 0 when the system did not
  // say): what it lists is believed, and asked, only within that
  // interface's networks (net/on_network.h).
  virtual net::InterfaceRef arrivedOn() const = 0;
  // All fields as {name:value ...}, for debug logs.
  virtual std::string describe() const = 0;
  // The lasting identity the device gives itself (an ONVIF endpoint's
  // address), under which repeated answers from one sender are one device;
  // empty when it gives none. Only a claim: any host may copy it.
  virtual std::string identity() const { return {}; }
  // The MACs that answered ARP for the address during the search, in the
  // order heard; two or more are an address conflict.
  virtual std::vector<std::string> arpMacs() const { return {}; }
};

// The simplest raw device: an address alone (the ping sweep's).
class BaseRawDevice : public RawDevice {
 public:
  explicit BaseRawDevice(std::string ipText, std::string zoneText = {})
      : ip(std::move(ipText)), zone(std::move(zoneText)) {}
  explicit BaseRawDevice(const Sender& from) : ip(from.ip), zone(from.zone), via(from.via) {}
  std::string getIP() const override { return ip; }
  const char* method() const override { return "ping"; }
  std::string getZone() const override { return zone; }
  net::InterfaceRef arrivedOn() const override { return via; }
  std::string describe() const override;
  std::vector<std::string> arpMacs() const override;

  std::string ip;
  std::string zone;
  std::vector<std::string> macs;
  // Where an echo reply's MACs are found once the sweep has ended (they are
  // not known yet when it is offered); null: macs tells.
  std::shared_ptr<const ArpBook> arpBook;
  net::InterfaceRef via;
  // Addresses the answer listed besides ip, only those in a network of the
  // interface it arrived on (net::inInterfaceNetwork), best first: a claim,
  // shown with the device but never its own (Device::listedIPs).
  std::vector<std::string> listedIPs;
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
  RawDNSSDDevice(const Sender& from, DnssdDeviceInfo i) : BaseRawDevice(from), info(std::move(i)) {}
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
  RawUPnPDevice(const Sender& from, UpnpDescDevice d) : BaseRawDevice(from), desc(std::move(d)) {}
  const char* method() const override { return "upnp"; }
  std::string describe() const override;

  UpnpDescDevice desc;
};

// What a WS-Discovery ProbeMatch told about an ONVIF device (WS-Discovery
// 2005/04, ONVIF Core §7). Texts are as the device
// sent them, scope values percent-decoded.
struct OnvifProbeMatch {
  // The EndpointReference Address, the device's lasting identity:
  // "urn:uuid:..." or a bare "uuid:...".
  std::string endpoint;
  // Every XAddr, in the order sent.
  std::vector<std::string> xaddrs;
  // From the onvif://www.onvif.org/<kind>/<value> scopes (the first of each
  // kind); empty when absent.
  std::string name;
  std::string hardware;
  std::string manufacturer;
  std::string location;
  std::string mac;  // aa:bb:cc:dd:ee:ff (the scope may separate with "-")
};

class RawOnvifDevice : public BaseRawDevice {
 public:
  RawOnvifDevice(std::string ipText, OnvifProbeMatch m, std::string zoneText = {})
      : BaseRawDevice(std::move(ipText), std::move(zoneText)), match(std::move(m)) {}
  RawOnvifDevice(const Sender& from, OnvifProbeMatch m) : BaseRawDevice(from), match(std::move(m)) {}
  const char* method() const override { return "onvif"; }
  std::string describe() const override;
  std::string identity() const override { return match.endpoint; }

  OnvifProbeMatch match;
  // The device service to ask: the http XAddr whose host is the answer's
  // sender, else the first one whose host is a routable IPv4 address;
  // empty when none is fit to ask.
  std::string serviceURL;
  // serviceURL's host (no zone); empty when serviceURL is.
  std::string serviceHost;
};

// What a camera maker's own search answer (Hikvision's SADP, Dahua's
// search) told about the device itself. Texts as the device sent them, cut
// to a bound; empty or nullopt when it did not say.
struct CameraAnswer {
  std::string vendor;  // the protocol's maker: "Hikvision", "Dahua"
  std::string model;
  std::string serial;
  std::string firmware;
  std::string mac;   // aa:bb:cc:dd:ee:ff (net::macText's form)
  std::string ipv4;  // the address it says it has
  std::string netmask;
  std::string gateway;
  std::optional<bool> dhcp;
  std::optional<bool> activated;  // false: still waits for its first password
};

// A device that answered a maker's search: identified from the answer
// alone, never asked anything.
class RawCameraDevice : public BaseRawDevice {
 public:
  RawCameraDevice(const char* methodName, const Sender& from, CameraAnswer a)
      : BaseRawDevice(from), method_(methodName), answer(std::move(a)) {}
  // "sadp" or "dahua".
  const char* method() const override { return method_; }
  std::string describe() const override;
  // The method and the MAC address: one answer per camera and protocol,
  // however many interfaces it was heard on.
  std::string identity() const override { return std::string(method_) + ' ' + answer.mac; }

 private:
  const char* method_;

 public:
  CameraAnswer answer;
};

using RawDevicePtr = std::unique_ptr<const RawDevice>;
using RawDeviceQueue = Channel<RawDevicePtr>;

// How long the sockets that a discoverer opens ahead serve: the next
// search alone (a single run), or every search until the discoverer goes
// away (a watch, which gives root up before its first search).
enum class SocketLife { nextSearch, everySearch };

// A discovery method.
class Discoverer {
 public:
  virtual ~Discoverer() = default;
  // Opens the sockets that the next discover (or every one, by life) will
  // use, while the process still has root rights; discover reports a
  // failure as it would its own. Called at most once per run, before any
  // task starts.
  virtual void openSockets(SocketLife life) { (void)life; }
  // Ends a running search at once; any task, any time, any number of times.
  virtual void abort() = 0;
  // Runs one whole search, offering every raw device to q without waiting.
  virtual Status discover(RawDeviceQueue& q) = 0;
  virtual std::string name() const = 0;
};

// What rd's ARP answers add to d, the record made from it: the MAC of the
// one host that answered, or, when several did, the conflict (and no MAC).
void takeArpAnswers(Device& d, const RawDevice& rd);

// Offers rd to q without waiting; a full queue drops it with a warning.
void offerRawDevice(RawDeviceQueue& q, RawDevicePtr rd);

// Of the raw devices that give one identity and are one device by their own
// word (the same sender, heard on two interfaces or twice; or two senders
// each listing the other's address) only the one from the best address
// (addressBefore) stays; the same identity from another address stays, as
// does every other raw device, in order.
std::vector<RawDevicePtr> onePerIdentity(std::vector<RawDevicePtr> rds);

}  // namespace sitekit::discover
