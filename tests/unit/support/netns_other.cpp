// Systems without network namespaces (macOS): no namespace can be made, so
// every test that needs one is skipped.
#include <cstdlib>

#include "support/netns.h"

namespace sitekit::testing {

std::optional<Netns> Netns::create(std::string* why) {
  if (why != nullptr) *why = "this system has no network namespaces";
  return std::nullopt;
}

bool Netns::ip(const std::vector<std::string>&) const {
  return false;
}

std::string Netns::path() const {
  return {};
}

// Never reached: no Netns exists here. Running fn in the machine's own
// network would be the one thing worse than stopping.
std::thread Netns::thread(std::function<void()>) const {
  return std::thread([] { std::abort(); });
}

bool Netns::waitRunning(const std::string&, std::chrono::milliseconds) const {
  return false;
}

bool Netns::link(const std::string&, const Netns&, const std::string&) const {
  return false;
}

}  // namespace sitekit::testing
