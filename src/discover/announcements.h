#pragma once
// What devices say unasked, heard on the group ports between and during a
// watch's searches: mDNS announcements and goodbyes (RFC 6762 §8.3, §10.1),
// SSDP NOTIFY ssdp:alive and ssdp:byebye (UPnP Device Architecture 1.1
// §1.2), WS-Discovery Hello and Bye (WS-Discovery 2005/04 §4).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "discover/device.h"
#include "discover/search_interface.h"

namespace sitekit::discover {

class DnssdUDPEngine;
class UpnpUDPEngine;
class OnvifUDPEngine;

// One thing a device said unasked. A device speaks only for itself: a
// goodbye stands for its sender's address alone, whatever it names.
struct Announcement {
  enum class Kind { hello, goodbye };
  Kind kind = Kind::hello;
  // hello: the raw device, as the search's engine makes it from an answer
  // (identified like any raw device); null for a goodbye.
  RawDevicePtr device;
  // The sender's address (no zone), for both kinds; for a goodbye, the
  // identity it leaves with when it gave one (an endpoint, a USN, an
  // instance name in presentation form, cut to 256 bytes), for logs.
  std::string ip;
  std::string identity;
  // "dnssd", "upnp" or "onvif".
  const char* method = "";
};

// A multicast DNS response (QR set, opcode 0) as an announcement: when
// every record of a known service type it carries (the type's PTR, an
// instance's SRV or TXT) has TTL 0, a goodbye; otherwise, when it answers a
// live PTR of a known type, what the DNS-SD engine makes of its live
// records, a hello. nullopt for a query, or a response naming no known
// service type.
std::optional<Announcement> readMdnsAnnouncement(const DnssdUDPEngine& engine, const Sender& from,
                                                 std::span<const std::uint8_t> data);
// A "NOTIFY * HTTP/1.1" with NTS ssdp:alive (a hello: its LOCATION is
// fetched under the engine's rules, ended at once when cancelFd becomes
// readable) or ssdp:byebye (a goodbye); nullopt for anything else (an
// M-SEARCH, another NTS).
std::optional<Announcement> readSsdpNotify(const UpnpUDPEngine& engine, const Sender& from,
                                           std::span<const std::uint8_t> data, int cancelFd = -1);
// What readSsdpNotify would make of data, from its header alone (nothing is
// fetched): hello, goodbye, or nullopt.
std::optional<Announcement::Kind> ssdpNotifyKind(std::span<const std::uint8_t> data);
// A WS-Discovery Hello naming an ONVIF device type (a hello, as the ONVIF
// engine makes a ProbeMatch) or Bye (a goodbye); nullopt for anything else.
std::optional<Announcement> readWsdAnnouncement(const OnvifUDPEngine& engine, const Sender& from,
                                                std::span<const std::uint8_t> data);

// Listens on the group ports of the searches a watch runs: mDNS
// (224.0.0.251 and ff02::fb, 5353), SSDP (239.255.255.250:1900) and, with
// onvif, WS-Discovery (239.255.255.250 and ff02::c, 3702), on the
// interfaces of scope. Floods cost bounded work: a sender heard again
// within a short time is not read twice, and the work waiting is bounded.
class AnnouncementListener {
 public:
  using Heard = std::function<void(Announcement)>;
  AnnouncementListener(SearchScope scope, SearchedNetworks nets, bool onvif);
  ~AnnouncementListener();  // stops
  AnnouncementListener(const AnnouncementListener&) = delete;
  AnnouncementListener& operator=(const AnnouncementListener&) = delete;

  // Opens and joins every socket now (while root); a port that can't be
  // opened is logged and left out.
  void openSockets();
  // Starts the listener's tasks over the sockets openSockets opened; heard
  // is called on one of them for every announcement, one at a time. Fails
  // when no socket could be opened.
  Status start(Heard heard);
  // Wakes and joins every task; heard is not called after it returns. Any
  // task, any number of times.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sitekit::discover
