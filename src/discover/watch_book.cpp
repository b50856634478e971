#include "discover/watch_book.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "discover/merge.h"

namespace sitekit::discover {
namespace {

constexpr std::size_t maxRetired = 1024;

// Every address a record holds as its own.
bool holdsAddress(const Device& d, const std::string& ip) {
  return d.ip == ip || std::find(d.otherIPs.begin(), d.otherIPs.end(), ip) != d.otherIPs.end();
}

}  // namespace

std::string sightingKey(const RawDevice& rd) {
  // Fields are joined with a byte no text of theirs holds unescaped in
  // describe(), so two answers can't run into one key.
  const net::InterfaceRef via = rd.arrivedOn();
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", rd.method(), rd.getIP(), rd.getZone(),
                     via.index, rd.identity(), rd.describe(), fmt::join(rd.arpMacs(), " "));
}

WatchBook::WatchBook(Finish finish, std::size_t maxSightings, std::size_t maxGoneRows)
    : finish_(std::move(finish)), maxSightings_(maxSightings), maxGoneRows_(maxGoneRows) {}

std::optional<Device> WatchBook::known(const std::string& key) const {
  if (auto it = sightings_.find(key); it != sightings_.end()) return it->second.record;
  if (auto it = retired_.find(key); it != retired_.end()) return it->second;
  return std::nullopt;
}

bool WatchBook::sighted(const std::string& key, const std::string& ip, Device record, int n) {
  auto it = sightings_.find(key);
  if (it == sightings_.end()) {
    if (sightings_.size() >= maxSightings_) {
      LOG_WARN("Watch: {} answers held; ignoring {}", sightings_.size(), ip);
      return false;
    }
    sightings_.emplace(key, Sighting{std::move(record), ip, n});
    return true;
  }
  it->second.record = std::move(record);
  it->second.lastSearch = std::max(it->second.lastSearch, n);
  return true;
}

void WatchBook::retire(std::map<std::string, Sighting>::iterator it) {
  // A host found by its address alone, with no MAC to tell it from the next
  // one given that address, is asked again when it comes back.
  const Device& d = it->second.record;
  bool plain = d.vendor.empty() && d.model.empty() && d.serial.empty() && d.mac.empty();
  if (!plain && retired_.insert_or_assign(it->first, d).second) {
    retiredOrder_.push_back(it->first);
    if (retiredOrder_.size() > maxRetired) {
      retired_.erase(retiredOrder_.front());
      retiredOrder_.pop_front();
    }
  }
  sightings_.erase(it);
}

void WatchBook::searchEnded(int n) {
  for (auto it = sightings_.begin(); it != sightings_.end();) {
    auto next = std::next(it);
    if (it->second.lastSearch <= n - missedToGone) retire(it);
    it = next;
  }
}

void WatchBook::goodbye(const std::string& ip) {
  for (auto it = sightings_.begin(); it != sightings_.end();) {
    auto next = std::next(it);
    if (it->second.ip == ip) retire(it);
    it = next;
  }
}

std::vector<model::WatchEvent> WatchBook::settle(model::WallTime now, model::SteadyTime steadyNow) {
  std::vector<Device> records;
  records.reserve(sightings_.size());
  for (const auto& [key, s] : sightings_) records.push_back(s.record);
  std::vector<Device> merged = mergeDevices(std::move(records));
  if (finish_) finish_(merged);

  std::vector<model::WatchEvent> events;
  std::set<std::string> seen;
  for (const Device& d : merged) {
    std::string id = d.getID();
    if (!seen.insert(id).second) continue;  // a second record of one identity
    auto it = rows_.find(id);
    if (it == rows_.end()) {
      rows_.emplace(id, model::WatchRow{d, now, steadyNow, std::nullopt});
      events.push_back({model::WatchEventKind::found, now, d});
    } else if (it->second.goneAt) {
      it->second.device = d;
      it->second.foundAt = steadyNow;
      it->second.goneAt.reset();
      events.push_back({model::WatchEventKind::found, now, d});
    } else if (!(it->second.device == d)) {
      it->second.device = d;
      events.push_back({model::WatchEventKind::changed, now, d});
    }
  }
  std::size_t gone = 0;
  for (auto it = rows_.begin(); it != rows_.end();) {
    auto next = std::next(it);
    model::WatchRow& row = it->second;
    if (!row.goneAt && seen.count(it->first) == 0) {
      bool folded = std::any_of(merged.begin(), merged.end(), [&](const Device& d) {
        return holdsAddress(d, row.device.ip);
      });
      if (folded) {
        rows_.erase(it);
      } else {
        row.goneAt = now;
        events.push_back({model::WatchEventKind::gone, now, row.device});
      }
    }
    it = next;
  }
  for (const auto& [id, row] : rows_) gone += row.goneAt ? 1 : 0;
  // The rows of devices long gone go first, so a site where devices keep
  // coming and going holds a bounded number.
  while (gone > maxGoneRows_) {
    auto oldest = rows_.end();
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
      if (it->second.goneAt && (oldest == rows_.end() || *it->second.goneAt < *oldest->second.goneAt)) {
        oldest = it;
      }
    }
    rows_.erase(oldest);
    --gone;
  }
  present_ = std::move(merged);
  return events;
}

std::vector<model::WatchRow> WatchBook::rows() const {
  std::vector<model::WatchRow> out;
  out.reserve(rows_.size());
  for (const auto& [id, row] : rows_) out.push_back(row);
  return out;
}

}  // namespace sitekit::discover
