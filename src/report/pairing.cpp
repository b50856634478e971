#include "report/pairing.h"

#include <algorithm>

namespace sitekit::report {

Pairing::Pairing(std::vector<std::vector<std::size_t>> kinds, std::vector<std::size_t> kindOf,
                 std::size_t devices)
    : kinds_(std::move(kinds)),
      kindOf_(std::move(kindOf)),
      deviceOf_(kindOf_.size(), none),
      lineOf_(devices, none),
      seen_(devices, false),
      kindNext_(kinds_.size(), 0) {}

void Pairing::serve(const std::vector<std::size_t>& order) {
  // A line that is served stays served (it may move to another device), so
  // a line served first is never undone by one that comes later.
  std::vector<std::size_t> freeNext(kinds_.size(), 0);
  for (std::size_t e : order) {
    // A free candidate, if there is one: devices are only ever taken, so
    // each kind's walk goes on where its last line stopped.
    const std::vector<std::size_t>& c = candidates(e);
    std::size_t& k = freeNext[kindOf_[e]];
    while (k < c.size() && lineOf_[c[k]] != none) ++k;
    if (k < c.size()) {
      take(e, c[k]);
    } else if (augment(e)) {
      restart();
    }
  }
}

void Pairing::take(std::size_t e, std::size_t i) {
  deviceOf_[e] = i;
  lineOf_[i] = e;
}

void Pairing::restart() {
  std::fill(seen_.begin(), seen_.end(), false);
  std::fill(kindNext_.begin(), kindNext_.end(), 0);
}

bool Pairing::augment(std::size_t e) {
  // Depth-first without recursion (a list and a site may both be long):
  // path[k] is a line, via[k] the device it would take. A search that
  // fails leaves the pairing as it was, so the devices it reached lead to no
  // free device for a later search either (a line that takes a free device
  // meanwhile takes one no search reached): seen_ is cleared only after a
  // success. Until then every candidate of a kind before kindNext_ has been
  // reached, and a line of that kind goes on from there.
  std::vector<std::size_t> path{e};
  std::vector<std::size_t> via;
  while (!path.empty()) {
    const std::vector<std::size_t>& c = candidates(path.back());
    std::size_t& next = kindNext_[kindOf_[path.back()]];
    while (next < c.size() && seen_[c[next]]) ++next;
    if (next == c.size()) {
      path.pop_back();
      if (!via.empty()) via.pop_back();
      continue;
    }
    std::size_t i = c[next++];
    seen_[i] = true;
    via.push_back(i);
    if (lineOf_[i] == none) {
      for (std::size_t k = 0; k < path.size(); ++k) take(path[k], via[k]);
      return true;
    }
    path.push_back(lineOf_[i]);
  }
  return false;
}

}  // namespace sitekit::report
