#pragma once
// A pairing of a list's lines with the devices found that serves as many
// lines as can be: a maximum matching of the bipartite graph, grown by
// augmenting paths.
#include <cstddef>
#include <vector>

namespace sitekit::report {

class Pairing {
 public:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  // kinds[k]: the devices (indices below devices) that a line of kind k may
  // take, the ones it prefers first; kindOf[e]: the kind of line e. Lines of
  // one kind fit the same devices (a list may repeat a line many times), so
  // their candidates are held once.
  Pairing(std::vector<std::vector<std::size_t>> kinds, std::vector<std::size_t> kindOf,
          std::size_t devices);

  // Serves the lines in order: each takes its first free candidate, or
  // else looks for a chain of lines served before it that can move on to
  // other devices to free one for it. Where not every line can be served,
  // the ones that come first are.
  void serve(const std::vector<std::size_t>& order);

  // The device of line e, or none.
  std::size_t deviceOf(std::size_t e) const { return deviceOf_[e]; }
  // The line of device i, or none.
  std::size_t lineOf(std::size_t i) const { return lineOf_[i]; }

 private:
  void take(std::size_t e, std::size_t i);
  // Forgets what the searches since the last success have reached.
  void restart();
  // Looks for a chain from line e to a free device; true (and the chain's
  // lines moved on) when there is one.
  bool augment(std::size_t e);
  const std::vector<std::size_t>& candidates(std::size_t e) const { return kinds_[kindOf_[e]]; }

  std::vector<std::vector<std::size_t>> kinds_;
  std::vector<std::size_t> kindOf_;
  std::vector<std::size_t> deviceOf_;
  std::vector<std::size_t> lineOf_;
  std::vector<bool> seen_;             // devices the searches have reached
  std::vector<std::size_t> kindNext_;  // each kind's next candidate to try
};

}  // namespace sitekit::report
