#pragma once
// The devices of a watch: what each raw device's identification gave (a
// sighting), merged as a single run merges them, and the rows that follow
// the merged records as devices come, change and go.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "discover/device.h"
#include "model/watch.h"

namespace sitekit::discover {

// What tells one raw device's answer from another's: the method, the
// address and zone it answered from, the interface it arrived on, the
// identity it gives, what it said and the MACs that answered ARP for it.
// The same key again needs no new identification.
std::string sightingKey(const RawDevice& rd);

class WatchBook {
 public:
  // What a single run does to its merged records before it shows them
  // (MACs and makers, the network marks).
  using Finish = std::function<void(std::vector<Device>&)>;
  // A device not heard in this many searches in a row is gone.
  static constexpr int missedToGone = 3;

  explicit WatchBook(Finish finish, std::size_t maxSightings = 5000,
                     std::size_t maxGoneRows = 256);

  // The record of a sighting with key, present or retired not long ago,
  // so that the device is not asked again; nullopt when it needs
  // identifying.
  std::optional<Device> known(const std::string& key) const;
  // A raw device's record, heard in search n (or since it began). False
  // when the book is full and it was not taken.
  bool sighted(const std::string& key, const std::string& ip, Device record, int n);
  // Search n has ended (its sightings are in): what was heard in none of
  // the last missedToGone searches is retired.
  void searchEnded(int n);
  // A goodbye from ip: every sighting from that address is retired.
  void goodbye(const std::string& ip);
  // Merges the sightings present and brings the rows up to date: a new
  // identity is found, a row whose record differs changed, a row that comes
  // back found again (its first-seen time kept), a row without sightings
  // gone (silently dropped when its address lives on in another row, as a
  // single run folds a plain host into a device's row).
  std::vector<model::WatchEvent> settle(model::WallTime now, model::SteadyTime steadyNow);

  // The rows, present and gone, in no particular order.
  std::vector<model::WatchRow> rows() const;
  // The merged records present after the last settle, as a single run
  // would show them now.
  const std::vector<Device>& present() const { return present_; }
  std::size_t sightingCount() const { return sightings_.size(); }

 private:
  struct Sighting {
    Device record;
    std::string ip;
    int lastSearch = 0;
  };
  void retire(std::map<std::string, Sighting>::iterator it);

  Finish finish_;
  std::size_t maxSightings_;
  std::size_t maxGoneRows_;
  std::map<std::string, Sighting> sightings_;
  // Records of sightings retired lately (bounded, oldest out first), kept
  // so that a device that comes back as it was is not asked again.
  std::map<std::string, Device> retired_;
  std::deque<std::string> retiredOrder_;
  std::map<std::string, model::WatchRow> rows_;  // by the merge's identity
  std::vector<Device> present_;
};

}  // namespace sitekit::discover
